// An inner dialog of the template manager: the shared simple dialog with
// "取消" and the submit button. "取消" or a click outside closes it and keeps
// its fields.
import type { ComponentChildren } from 'preact';
import { CancelSubmit, SimpleDialog } from '../Modal';

export function InnerDialog({
  title,
  submit,
  canSubmit,
  onSubmit,
  onClose,
  children,
}: {
  title: string;
  submit: string;
  canSubmit: boolean;
  onSubmit: () => void;
  onClose: () => void;
  children: ComponentChildren;
}) {
  return (
    <SimpleDialog
      title={title}
      onClose={onClose}
      class="tm-inner"
      actions={<CancelSubmit onCancel={onClose} submit={submit} canSubmit={canSubmit} onSubmit={onSubmit} />}
    >
      {children}
    </SimpleDialog>
  );
}
