// The PDF reader, loaded on first use. Its module worker, character maps and
// standard fonts are served from the app's own origin (copied into dist at
// build time), so PDF files, Chinese ones included, open without network.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { isTransferable, readFileRange, type FileRange } from '../api/invoke';
import { readFileBytes } from '../api/platform';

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

// The options every document is opened with.
const commonOptions = () => ({
  worker: sharedWorker ?? undefined,
  isEvalSupported: false,
  cMapUrl: here(PDF_CMAP_DIR),
  cMapPacked: true,
  standardFontDataUrl: here(PDF_STANDARD_FONT_DIR),
});

// Opens a document from its bytes. pdf.js takes over the buffer (it moves it
// to its worker); pass a copy when the caller still needs the bytes. Bytes of
// the window's native read cannot be moved, so they are copied here.
export async function openPdfDocument(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  const pdfjs = await loadPdfModule();
  const data = isTransferable(bytes) ? bytes : bytes.slice();
  return pdfjs.getDocument({ data, ...commonOptions() }).promise;
}

// The size of the first read (the header, and the whole of a small file).
export const PDF_FIRST_READ = 65536;
// The unit of pdf.js's range requests. Opening a document visits every page
// object of the page tree (pdf.js checks the last page), each in a unit of
// its own where the pages' images lie between them: a small unit keeps what
// a drawing set's first page reads far below the file's size.
export const PDF_RANGE_CHUNK = 4096;

export const FILE_CHANGED_TEXT = '文件在读取期间已被修改';

type RangeRead = (path: string, offset: number, length: number) => FileRange;

// Opens a PDF file by its path. In the window, pdf.js asks for the ranges it
// needs (the cross-reference table, the objects of the pages it draws or
// reads) and each is read natively when asked for, so the first page does
// not wait for the whole file and the page holds only what pdf.js keeps; the
// document's data goes with it when it is destroyed. Without the native
// range read the file is read whole. A file that the first read takes in
// whole is opened from those bytes.
export async function openPdfFile(path: string, read: RangeRead | undefined = readFileRange): Promise<PDFDocumentProxy> {
  if (!read) return openPdfDocument(await readFileBytes(path));
  const pdfjs = await loadPdfModule();
  const first = read(path, 0, PDF_FIRST_READ);
  if (first.bytes.byteLength >= first.size) return openPdfDocument(first.bytes);
  const size = first.size;
  let fail: (err: unknown) => void = () => {};
  const failed = new Promise<never>((_, reject) => {
    fail = reject;
  });
  failed.catch(() => {
    /* seen through the race below while the document opens */
  });
  class FileRangeTransport extends pdfjs.PDFDataRangeTransport {
    private stopped = false;
    override requestDataRange(begin: number, end: number): void {
      // pdf.js files its reader of the range only after asking for it, so
      // the answer comes a moment later.
      queueMicrotask(() => {
        if (this.stopped) return;
        try {
          const part = read!(path, begin, end - begin);
          // A file that changed size since it was opened would mix two
          // versions of the document.
          if (part.size !== size || part.bytes.byteLength !== end - begin) throw new Error(FILE_CHANGED_TEXT);
          this.onDataRange(begin, part.bytes);
        } catch (err) {
          this.stopped = true;
          fail(err);
          void task.destroy();
        }
      });
    }
    override abort(): void {
      this.stopped = true;
    }
  }
  const task = pdfjs.getDocument({
    range: new FileRangeTransport(size, first.bytes),
    // Only the ranges asked for are read: no fetch of the rest behind them.
    disableAutoFetch: true,
    disableStream: true,
    rangeChunkSize: PDF_RANGE_CHUNK,
    ...commonOptions(),
  });
  return Promise.race([task.promise, failed]);
}

// The names the first callers used.
export { loadPdfModule as loadPdfJs, openPdfDocument as openPdf };
