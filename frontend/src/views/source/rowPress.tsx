// Pressing a document or chapter row: a press that becomes a drag once the
// pointer has moved far enough, the pill that follows the pointer, and no
// text selection by the press.
import { createPortal } from 'preact/compat';
import { dragStore, type DragPayload } from '../../stores/dragStore';

const DRAG_THRESHOLD = 6;

// A press on a row that becomes a drag once the pointer has moved far
// enough; a click that ends a drag is swallowed.
export let swallowClick = false;

export function startRowPress(e: PointerEvent, begin: () => { payload: DragPayload; label: string }): void {
  if (e.button !== 0) return;
  const target = e.target as Element | null;
  if (target?.closest('button, input, textarea, select')) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let dragging = false;
  const move = (ev: PointerEvent): void => {
    if (!dragging) {
      if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_THRESHOLD) return;
      dragging = true;
      const { payload, label } = begin();
      document.body.classList.add('is-dragging-row');
      dragStore.startInternalDrag(payload, label, ev.clientX, ev.clientY);
      return;
    }
    dragStore.updateInternalDrag(ev.clientX, ev.clientY);
  };
  const up = (): void => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    if (!dragging) return;
    document.body.classList.remove('is-dragging-row');
    dragStore.clearInternalDrag();
    swallowClick = true;
    setTimeout(() => (swallowClick = false), 0);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

// The press selects no text, except inside the row's controls.
export function noTextSelection(e: MouseEvent): void {
  if (!(e.target as Element | null)?.closest('button, input, textarea, select')) e.preventDefault();
}

export function DragPill() {
  const drag = dragStore.internalDrag.value;
  if (!drag) return null;
  return createPortal(
    <div class="drag-pill" style={{ left: `${drag.x + 14}px`, top: `${drag.y + 14}px` }}>
      {drag.label}
    </div>,
    document.body,
  );
}
