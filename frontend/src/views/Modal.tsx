// The modal pattern: a backdrop over the whole window with the dialog in its
// centre. A click on the backdrop closes the dialog as its cancel would;
// clicks inside the dialog do not reach the backdrop.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useState } from 'preact/hooks';

interface ModalProps {
  onClose: () => void;
  class?: string;
  labelledBy?: string;
  label?: string;
  busy?: boolean;
  children: ComponentChildren;
}

export function Modal({ onClose, class: extra, labelledBy, label, busy, children }: ModalProps) {
  return createPortal(
    <div
      class="modal-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        class={extra ? `modal ${extra}` : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={labelledBy ? undefined : label}
        aria-busy={busy ? 'true' : undefined}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

// A simple dialog: title bar (the title, and an optional control beside it),
// body, action bar. The dialog is named by its title.
interface SimpleDialogProps {
  title: string;
  onClose: () => void;
  class?: string;
  titleClass?: string;
  titleAction?: ComponentChildren;
  actions?: ComponentChildren;
  children?: ComponentChildren;
}

let dialogSeq = 0;

export function SimpleDialog({ title, onClose, class: extra, titleClass, titleAction, actions, children }: SimpleDialogProps) {
  const [id] = useState(() => `dialog-title-${++dialogSeq}`);
  const titleClasses = titleClass ? `dialog-title ${titleClass}` : 'dialog-title';
  return (
    <Modal onClose={onClose} class={extra ? `simple-dialog ${extra}` : 'simple-dialog'} labelledBy={id}>
      {titleAction ? (
        <div class={titleClasses}>
          <span id={id}>{title}</span>
          {titleAction}
        </div>
      ) : (
        <div class={titleClasses} id={id}>
          {title}
        </div>
      )}
      <div class="dialog-body">{children}</div>
      {actions ? <div class="dialog-actions">{actions}</div> : null}
    </Modal>
  );
}

// The usual action bar of a simple dialog: "取消" and the primary submit.
export function CancelSubmit({
  onCancel,
  submit,
  canSubmit,
  onSubmit,
}: {
  onCancel: () => void;
  submit: ComponentChildren;
  canSubmit: boolean;
  onSubmit: () => void;
}) {
  return (
    <>
      <button type="button" class="btn" onClick={onCancel}>
        取消
      </button>
      <button type="button" class="btn btn-primary" disabled={!canSubmit} onClick={onSubmit}>
        {submit}
      </button>
    </>
  );
}
