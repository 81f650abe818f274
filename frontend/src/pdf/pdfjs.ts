// The PDF reader, loaded on first use. Its module worker, character maps and
// standard fonts are served from the app's own origin (copied into dist at
// build time), so PDF files, Chinese ones included, open without network.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { isTransferable } from '../api/invoke';

type PdfJs = typeof import('pdfjs-dist');

export const PDF_WORKER_FILE = 'pdf.worker.min.mjs';
export const PDF_CMAP_DIR = 'pdfjs/cmaps/';
export const PDF_STANDARD_FONT_DIR = 'pdfjs/standard_fonts/';

let loading: Promise<PdfJs> | null = null;
let sharedWorker: InstanceType<PdfJs['PDFWorker']> | null = null;

const here = (path: string): string => new URL(path, document.baseURI).href;

// One worker serves every document: starting one costs far more than
// opening a small PDF. A worker handed to each document outlives it.
export function loadPdfModule(): Promise<PdfJs> {
  loading ??= import('pdfjs-dist').then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = here(PDF_WORKER_FILE);
    sharedWorker = new pdfjs.PDFWorker();
    return pdfjs;
  });
  return loading;
}

// Opens a document from its bytes. pdf.js takes over the buffer (it moves it
// to its worker); pass a copy when the caller still needs the bytes. Bytes of
// the window's native read cannot be moved, so they are copied here.
export async function openPdfDocument(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  const pdfjs = await loadPdfModule();
  const data = isTransferable(bytes) ? bytes : bytes.slice();
  return pdfjs.getDocument({
    data,
    worker: sharedWorker ?? undefined,
    isEvalSupported: false,
    cMapUrl: here(PDF_CMAP_DIR),
    cMapPacked: true,
    standardFontDataUrl: here(PDF_STANDARD_FONT_DIR),
  }).promise;
}

// The names the first callers used.
export { loadPdfModule as loadPdfJs, openPdfDocument as openPdf };
