// The skeleton of the template manager's field dialogs: whether the dialog
// is open (and for what), its fields, the busy flag of its submit, the
// failure shown with the backend's text, and what follows a success (the
// dialog closes, its fields empty themselves, then a reload or a
// selection). "取消" or a click outside closes it and keeps its fields; an
// edit dialog fills them from its record at each opening. Enter in any of
// its text fields submits as the submit button does.
import type { ComponentChildren, VNode } from 'preact';
import { useState } from 'preact/hooks';
import { stepCounts } from '../../lib/stepCounts';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { enterSubmits, showFailure, useFields } from './templateFields';

// What runs after a success, once the dialog has closed.
type Followup = (() => void) | void;

// The fields that hold text.
type TextKey<F> = { [K in keyof F]: F[K] extends string ? K : never }[keyof F];

export interface FieldDialog<F extends object, T> {
  title: string;
  submit: string;
  initial: F;
  // The fields an opening for `target` starts with (the kept ones otherwise).
  fill?: (target: T) => Partial<F>;
  // Whether the fields can be submitted (the button is also off while busy).
  ready: (fields: F) => boolean;
  // The change the fields ask for, or null when there is nothing to do
  // (no template selected); it answers what follows its success.
  change: (fields: F, target: T) => (() => Promise<Followup>) | null;
  // The dialog's fields: `text` gives the text field bound to one of them.
  body: (text: (key: TextKey<F>, placeholder: string) => VNode, fields: F, patch: (p: Partial<F>) => void) => ComponentChildren;
}

export function useFieldDialog<F extends object, T = null>(spec: FieldDialog<F, T>) {
  const [target, setTarget] = useState<{ value: T } | null>(null);
  const [fields, patch, reset] = useFields<F>(spec.initial);
  const [busy, run] = useBusyAction();

  const open = (value: T): void => {
    if (spec.fill) patch(spec.fill(value));
    setTarget({ value });
  };
  const close = (): void => setTarget(null);
  // Closes the dialog when it is open for a target that `gone` names.
  const closeIf = (gone: (value: T) => boolean): void => setTarget((cur) => (cur && gone(cur.value) ? null : cur));

  const submit = (): void => {
    if (!target || !spec.ready(fields)) return;
    const change = spec.change(fields, target.value);
    if (!change) return;
    void run(async () => {
      stepCounts.fieldDialogSubmits += 1;
      try {
        let followup: Followup;
        try {
          followup = await change();
        } catch (err) {
          showFailure(err);
          return;
        }
        setTarget(null);
        reset();
        followup?.();
      } finally {
        stepCounts.fieldDialogSubmitsSettled += 1;
      }
    });
  };

  const enter = enterSubmits(submit);
  const text = (key: TextKey<F>, placeholder: string): VNode => (
    <input
      type="text"
      class="tm-field"
      placeholder={placeholder}
      value={fields[key] as string}
      onInput={(e) => patch({ [key]: e.currentTarget.value } as Partial<F>)}
      onKeyDown={enter}
    />
  );

  const dialog = target ? (
    <InnerDialog
      title={spec.title}
      submit={spec.submit}
      canSubmit={spec.ready(fields) && !busy}
      onSubmit={submit}
      onClose={close}
    >
      {spec.body(text, fields, patch)}
    </InnerDialog>
  ) : null;

  return { open, closeIf, dialog };
}
