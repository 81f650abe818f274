import { signal } from '@preact/signals';

export interface DragPayload {
  itemType: 'document' | 'section';
  sectionId?: number;
  sourceDocumentId: number;
}

export interface InternalDrag {
  payload: DragPayload;
  label: string;
  x: number;
  y: number;
}

const internalDrag = signal<InternalDrag | null>(null);

function startInternalDrag(payload: DragPayload, label: string, x: number, y: number): void {
  internalDrag.value = { payload, label, x, y };
}

function updateInternalDrag(x: number, y: number): void {
  const drag = internalDrag.peek();
  if (drag) internalDrag.value = { ...drag, x, y };
}

function clearInternalDrag(): void {
  internalDrag.value = null;
}

export const dragStore = { internalDrag, startInternalDrag, updateInternalDrag, clearInternalDrag };
