// The modal pattern: a backdrop over the whole window with the dialog in its
// centre. A click on the backdrop closes the dialog as its cancel would;
// clicks inside the dialog do not reach the backdrop.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';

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

// A simple dialog: title bar, body, action bar.
interface SimpleDialogProps {
  title: string;
  onClose: () => void;
  actions?: ComponentChildren;
  children?: ComponentChildren;
}

let dialogSeq = 0;

export function SimpleDialog({ title, onClose, actions, children }: SimpleDialogProps) {
  const id = `dialog-title-${++dialogSeq}`;
  return (
    <Modal onClose={onClose} class="simple-dialog" labelledBy={id}>
      <div class="dialog-title" id={id}>
        {title}
      </div>
      <div class="dialog-body">{children}</div>
      {actions ? <div class="dialog-actions">{actions}</div> : null}
    </Modal>
  );
}
