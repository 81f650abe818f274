// The stores and the PDF opener, reachable from the page's own scripts as
// window.__quillstone, so that the browser tests, the window tests and the
// benchmarks can drive the views through the same stores the panels use,
// and wait for the end of a step through its count (`steps`).
// Only the app's own page runs here, and it can call the backend directly
// anyway, so the handle opens nothing new.
import { openPdfCopies, openPdfDocument, openPdfFile, pdfWorkerCounts, previewLimits, readRestOfPdf } from './pdf/pdfjs';
import { readFileWithDigest } from './api/platform';
import { rangeTrace } from './pdf/rangeServer';
import { callRoute, invoke } from './api/invoke';
import { stepCounts } from './lib/stepCounts';
import { classificationStore } from './stores/classificationStore';
import { disciplineStore } from './stores/disciplineStore';
import { documentStore } from './stores/documentStore';
import { projectStore } from './stores/projectStore';
import { sectionStore } from './stores/sectionStore';

const handle = {
  projectStore,
  documentStore,
  sectionStore,
  disciplineStore,
  classificationStore,
  openPdfDocument,
  openPdfFile,
  openPdfCopies,
  pdfWorkerCounts,
  previewLimits,
  readRestOfPdf,
  rangeTrace,
  readFileWithDigest,
  invoke,
  callRoute,
  steps: stepCounts,
};

declare global {
  interface Window {
    __quillstone: typeof handle;
  }
}

export function exposeHandle(): void {
  window.__quillstone = handle;
}
