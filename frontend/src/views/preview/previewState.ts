// The state of the document preview that its parts share (loading,
// paging, fitting): the open document, its page and scale, and the panel's
// canvas and reading area. A load counter keeps a late file read, PDF open or
// conversion from overwriting a newer load; only the render of the latest
// number clears the rendering flag.
import { signal } from '@preact/signals';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import type { ProjectDocument } from '../../api/records';

export type FitMode = 'page' | 'width' | 'manual';

export function createPreviewState() {
  const pdf = signal<PDFDocumentProxy | null>(null);
  return {
    currentDocumentId: signal<number | null>(null),
    // The record of the current document as it was opened; the views prefer
    // the store's record while the store lists it.
    openedDocument: signal<ProjectDocument | null>(null),
    pdf,
    pageCount: signal(0),
    currentPage: signal(1),
    markdownHtml: signal<string | null>(null),
    // Why pdf.js could not open the current PDF; its card shows the reason.
    unreadableReason: signal<string | null>(null),
    // Why the current page is not drawn (the reading area says so).
    pageProblem: signal<string | null>(null),
    scale: signal(1),
    fitMode: signal<FitMode>('page'),
    pageField: signal('1'),
    loading: signal(false),
    rendering: signal(false),
    counters: { load: 0, render: 0 },
    view: { canvas: null as HTMLCanvasElement | null, area: null as HTMLElement | null },
    // Puts another PDF (or none) in place and frees the one it replaces.
    replacePdf(next: PDFDocumentProxy | null): void {
      const old = pdf.peek();
      pdf.value = next;
      if (old && old !== next) void old.loadingTask.destroy().catch(() => {});
    },
  };
}

export type PreviewState = ReturnType<typeof createPreviewState>;

// Rejected when a step of the preview takes longer than its limit.
export class PreviewTimeout extends Error {
  override name = 'PreviewTimeout';
}

// The work, or PreviewTimeout once `ms` have passed without its outcome.
export function withinLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new PreviewTimeout()), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

// A render whose failure outside a load is not reported.
export const quietly = (work: Promise<void>): void => {
  work.catch(() => {
    /* render failures outside a load are not reported */
  });
};
