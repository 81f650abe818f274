// The PDF reader, loaded on first use. Its module worker, character maps,
// standard fonts, image decoders (WebAssembly: JBIG2, JPEG 2000, colour
// profiles) and ICC profiles are served from the app's own origin (copied
// into dist at build time), so PDF files, Chinese ones included, open
// without network.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { isTransferable, readFileRanges, type FileRange } from '../api/invoke';
import { readFileBytes } from '../api/platform';
import { inNextTask, nextTask } from '../lib/nextTask';
import { PDF_RANGE_CHUNK } from '../limits';
import { serveRanges, type ReadAhead } from './rangeServer';

type PdfJs = typeof import('pdfjs-dist');

export const PDF_WORKER_FILE = 'pdf.worker.min.mjs';
export const PDF_CMAP_DIR = 'pdfjs/cmaps/';
export const PDF_STANDARD_FONT_DIR = 'pdfjs/standard_fonts/';
export const PDF_WASM_DIR = 'pdfjs/wasm/';
export const PDF_ICC_DIR = 'pdfjs/iccs/';

let loading: Promise<PdfJs> | null = null;
type PdfWorker = InstanceType<PdfJs['PDFWorker']>;
let sharedWorker: PdfWorker | null = null;

const here = (path: string): string => new URL(path, document.baseURI).href;

// Every document shares one worker: starting one costs far more than opening
// a small PDF, and a cold worker reads a document's pages markedly slower
// than one whose compiled code is warm. A document opened by ranges holds
// only the pieces of its file that pdf.js asked for (pdfjs/chunkedStream.mjs),
// which go with the document when it is destroyed.
let workersStarted = 0;

export function loadPdfModule(): Promise<PdfJs> {
  loading ??= import('pdfjs-dist').then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = here(PDF_WORKER_FILE);
    sharedWorker = newWorker(pdfjs);
    return pdfjs;
  });
  return loading;
}

function newWorker(pdfjs: PdfJs): PdfWorker {
  workersStarted += 1;
  return new pdfjs.PDFWorker();
}

// The PDF workers started so far (for the tests).
export function pdfWorkerCounts(): { started: number } {
  return { started: workersStarted };
}

// How long the preview waits for a document to open and for a page to be
// drawn before it stops (a decompression bomb can keep the worker busy for
// minutes and take gigabytes). The tests shorten them.
export const previewLimits = { openMs: 45_000, drawMs: 45_000 };

// Ends the shared worker, whatever it is busy with, and starts another: its
// memory goes back to the system, and every document it held is gone (their
// pending calls reject). The next document opens on the new worker.
export async function recyclePdfWorker(): Promise<void> {
  if (!sharedWorker || !loading) return;
  const pdfjs = await loading;
  const old = sharedWorker;
  sharedWorker = newWorker(pdfjs);
  old.destroy();
}

// The options every document is opened with.
const commonOptions = () => ({
  worker: sharedWorker ?? undefined,
  cMapUrl: here(PDF_CMAP_DIR),
  cMapPacked: true,
  standardFontDataUrl: here(PDF_STANDARD_FONT_DIR),
  wasmUrl: here(PDF_WASM_DIR),
  iccUrl: here(PDF_ICC_DIR),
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

// The read of a range of one unit (an object looked up by its offset): that
// unit and the next.
export const PDF_OBJECT_READ = 2 * PDF_RANGE_CHUNK;

// A range asked for within this distance of the file's end is read up to
// the end: opening reads the cross-reference table there forward, one unit
// after another, and the whole of it then comes in one read.
export const PDF_TAIL_READ = 1 << 20;

// The file's tail read with its head, before pdf.js asks: opening reads the
// trailer, the cross-reference table before it and, in the files of most
// producers, the page tree there, each a round trip to the worker after the
// one before. This much covers the table of some ten thousand objects; a
// larger one is read as asked for.
export const PDF_TAIL_AHEAD = 256 << 10;

// After this many ranges asked for in a row, each adjoining the one before,
// the rest of the file is handed over at once (see FileRangeTransport).
export const PDF_SCAN_READS = 16;

export const FILE_CHANGED_TEXT = '文件在读取期间已被修改';

// The size of each piece in which the rest of a range-opened file is handed
// to pdf.js before a step that reads every page (one a task: the read and
// pdf.js's copy of a piece take a few milliseconds, several times that on
// a busy machine), and how many pieces may wait for its worker at a time.
export const PDF_WHOLE_PIECE = 2 << 20;
const PIECES_AHEAD = 8;

// A read of several ranges of a file: [offset, length, offset, length, ...].
type RangeRead = (path: string, ranges: readonly number[]) => FileRange;

// For each document opened by ranges: hands pdf.js the rest of its file.
const restReaders = new WeakMap<object, () => Promise<void>>();

// Before a step that reads every page (the heading scan): the rest of a
// document opened by ranges is read in large pieces and handed to pdf.js at
// once, so that its pages are then read from memory instead of asking for
// each object's range in turn. Resolves when pdf.js holds the whole file
// (at once for a document opened from its bytes); rejects when the file
// cannot be read or changed meanwhile.
export function readRestOfPdf(pdf: object): Promise<void> {
  return restReaders.get(pdf)?.() ?? Promise.resolve();
}

// Extra handles of a document for a step that reads every page (the heading
// scan): pdf.js reads a document's pages one after another in its worker,
// so the pages are shared out over handles of the same file, each in a
// worker of its own. These workers are kept for the next scan (a warm worker
// reads faster); each handle holds the whole file, so a file larger than
// this gets none.
export const PDF_COPY_LIMIT = 64 << 20;
const copyWorkers: PdfWorker[] = [];
const copySources = new WeakMap<object, { path: string; size: number }>();

// The size of each piece in which the extra handles' file is read (one a
// task, copied into each handle's buffer): one read of a large file at once
// would hold the window for as long as the disk takes. Each piece's read
// fills memory the page's thread has not touched before, and in the window
// each new page of memory costs a fault: some 5 ms a MB, two to three times
// that on a busy machine. A handle's buffer is zeroed whole when it is made,
// which touches all of it at once: each is made in a task of its own.
export const PDF_COPY_PIECE = 256 << 10;

// Opens up to `count` more handles of a document opened by its path (none
// for one opened from its bytes, or too large). The file is read whole once
// more: in the window in pieces, with a turn of the event loop after each,
// straight into one buffer per handle (each moved to its worker); a failure
// or a file that changed size gives no handles, as the document itself can
// still be read. The caller destroys them. Nothing is read in the caller's
// task: the first piece comes in the next.
export async function openPdfCopies(
  pdf: object,
  count: number,
  read: RangeRead | undefined = readFileRanges,
  piece: number = PDF_COPY_PIECE,
): Promise<PDFDocumentProxy[]> {
  const source = copySources.get(pdf);
  if (!source || count <= 0 || source.size > PDF_COPY_LIMIT) return [];
  const pdfjs = await loadPdfModule();
  try {
    const buffers = read ? await readInPieces(read, source, count, piece) : await readWhole(source, count);
    if (!buffers) return [];
    const opened = await Promise.allSettled(
      buffers.map((data, i) => {
        copyWorkers[i] ??= newWorker(pdfjs);
        return pdfjs.getDocument({ data, ...commonOptions(), worker: copyWorkers[i] }).promise;
      }),
    );
    const copies = opened.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
    if (copies.length < count) {
      await Promise.all(copies.map((c) => c.loadingTask.destroy().catch(() => {})));
      return [];
    }
    return copies;
  } catch (err) {
    console.warn('no extra handles of the PDF', err);
    return [];
  }
}

// The path of a document opened by its path, else null.
export function pdfSourcePath(pdf: object): string | null {
  return copySources.get(pdf)?.path ?? null;
}

// `count` buffers of the file's bytes, or null when its size changed.
async function readInPieces(read: RangeRead, source: { path: string; size: number }, count: number, piece: number) {
  const { path, size } = source;
  const buffers: Uint8Array[] = [];
  for (let i = 0; i < count; i++) {
    await nextTask();
    buffers.push(new Uint8Array(size));
  }
  for (let offset = 0; offset < size; offset += piece) {
    await nextTask();
    const length = Math.min(piece, size - offset);
    const part = read(path, [offset, length]);
    if (part.size !== size || part.bytes.byteLength !== length) return null;
    for (const b of buffers) b.set(part.bytes, offset);
  }
  return buffers;
}

async function readWhole(source: { path: string; size: number }, count: number) {
  const bytes = await readFileBytes(source.path);
  if (bytes.byteLength !== source.size) return null;
  return Array.from({ length: count }, (_, i) => (i === count - 1 && isTransferable(bytes) ? bytes : bytes.slice()));
}

// Opens a PDF file by its path. In the window, pdf.js asks for the ranges it
// needs (the cross-reference table, the objects of the pages it draws or
// reads) and they are read natively when asked for (those asked for together
// in one call), so the first page does not wait for the whole file and the
// page holds only what pdf.js keeps; the document's data goes with it when
// it is destroyed. Without the native range read the file is read whole. A
// file that the first read takes in whole is opened from those bytes.
export async function openPdfFile(path: string, read: RangeRead | undefined = readFileRanges): Promise<PDFDocumentProxy> {
  if (!read) {
    const bytes = await readFileBytes(path);
    const size = bytes.byteLength;
    const pdf = await openPdfDocument(bytes);
    copySources.set(pdf, { path, size });
    return pdf;
  }
  const pdfjs = await loadPdfModule();
  const first = read(path, [0, PDF_FIRST_READ]);
  if (first.bytes.byteLength >= first.size) return openPdfDocument(first.bytes);
  const size = first.size;
  // pdf.js moves the first bytes to its worker: their length is kept here.
  const firstLength = first.bytes.byteLength;
  // The tail, from a unit's border on (the whole rest of a small file).
  const tailBegin = Math.max(firstLength, Math.floor((size - PDF_TAIL_AHEAD) / PDF_RANGE_CHUNK) * PDF_RANGE_CHUNK);
  let fail: (err: unknown) => void = () => {};
  const failed = new Promise<never>((_, reject) => {
    fail = reject;
  });
  failed.catch(() => {
    /* seen through the race below while the document opens */
  });
  let stopped = false;
  // Called when the transport stops (the document destroyed or a read failed).
  let onStop: (err?: unknown) => void = () => {};
  let unserve = (): void => {};
  const stop = (err?: unknown): void => {
    if (stopped) return;
    stopped = true;
    unserve();
    onStop(err);
    if (err !== undefined) {
      fail(err);
      void task.destroy();
    }
  };
  // The bytes of the ranges, one after another. A file that changed size
  // since it was opened would mix two versions of the document.
  const readParts = (ranges: readonly number[]): Uint8Array => {
    const part = read(path, ranges);
    let length = 0;
    for (let i = 1; i < ranges.length; i += 2) length += ranges[i];
    if (part.size !== size || part.bytes.byteLength !== length) throw new Error(FILE_CHANGED_TEXT);
    return part.bytes;
  };
  // The head (a copy: pdf.js moves the first bytes) and the tail, for the
  // worker before it asks (see serveRanges).
  const ahead: ReadAhead = [
    { begin: 0, bytes: first.bytes.slice() },
    { begin: tailBegin, bytes: readParts([tailBegin, size - tailBegin]) },
  ];
  // The last range asked for, and how many asked for in a row adjoined the
  // one before (began at its end, or ended at or after its begin from
  // further back).
  let last: [number, number] = [-1, -1];
  let adjoining = 0;
  // The length to read of a range asked for.
  const planRead = (begin: number, end: number): number => {
    // A damaged file's objects are looked for by reading it unit after
    // unit (from its end backwards, or from its start on), each read
    // waiting for the one before: the rest of the file is then handed
    // over in large pieces, as before a step that reads every page.
    const [lastBegin, lastEnd] = last;
    const adjoins = begin === lastEnd || (begin < lastBegin && end >= lastBegin);
    last = [begin, end];
    adjoining = adjoins ? adjoining + 1 : 0;
    if (adjoining === PDF_SCAN_READS) void readRest().catch(() => {});
    if (size - begin <= PDF_TAIL_READ) return size - begin;
    // An object's read asks for the unit it starts in; one that runs on into
    // the next unit would ask again a round trip later (the page objects
    // of a far page's tree, one in fifteen or so): the next unit comes too.
    if (end - begin <= PDF_RANGE_CHUNK) return Math.min(begin + PDF_OBJECT_READ, size) - begin;
    return end - begin;
  };
  // The ranges of a task of pdf.js's worker, in one read (see rangeServer.ts).
  const answerRanges = (asked: readonly number[]): { bytes: Uint8Array; lengths: number[] } => {
    if (stopped) throw new Error('the document is closed');
    const ranges: number[] = [];
    const lengths: number[] = [];
    for (let i = 0; i < asked.length; i += 2) {
      const length = planRead(asked[i], asked[i] + asked[i + 1]);
      ranges.push(asked[i], length);
      lengths.push(length);
    }
    try {
      return { bytes: readParts(ranges), lengths };
    } catch (err) {
      stop(err);
      throw err;
    }
  };
  class FileRangeTransport extends pdfjs.PDFDataRangeTransport {
    // The ranges asked for and not yet answered: [begin, length, ...].
    private asked: number[] = [];
    override requestDataRange(begin: number, end: number): void {
      // pdf.js files its reader of the range only after asking for it, so
      // the answer comes a moment later. Its worker asks for many ranges at
      // once (the page objects of a page tree, each in a message of its
      // own): the answer waits for the page's next task, and the ranges
      // asked for until then are read in one call. (Once the worker knows
      // the document is served in batches, its ranges come that way.)
      this.asked.push(begin, planRead(begin, end));
      if (this.asked.length === 2) inNextTask(() => this.answer());
    }
    private answer(): void {
      const asked = this.asked;
      this.asked = [];
      if (stopped) return;
      try {
        const bytes = readParts(asked);
        for (let i = 0, at = 0; i < asked.length && !stopped; i += 2) {
          const length = asked[i + 1];
          this.onDataRange(asked[i], asked.length === 2 ? bytes : bytes.slice(at, at + length));
          at += length;
        }
      } catch (err) {
        stop(err);
      }
    }
    override abort(): void {
      stop();
    }
  }
  const transport = new FileRangeTransport(size, first.bytes);
  const task = pdfjs.getDocument({
    range: transport,
    // Only the ranges asked for are read: no fetch of the rest behind them.
    disableAutoFetch: true,
    disableStream: true,
    rangeChunkSize: PDF_RANGE_CHUNK,
    ...commonOptions(),
  });
  void task.promise.catch(() => task.destroy());
  // The worker's range batches of this document are served until it stops.
  // Its port is there once the worker is ready; the document is announced
  // with its tail right after pdf.js handed it to the worker (the same
  // promise, its callback first), before the worker asks for a range.
  const worker = sharedWorker;
  void worker?.promise.then(
    () => {
      if (!stopped && !worker.destroyed) unserve = serveRanges(worker.port, task.docId, answerRanges, ahead);
    },
    () => {},
  );

  // The rest of the file after the first read, handed on as pdf.js's worker
  // takes it (it reports what it holds after each piece): one piece a task,
  // the first in the task after the call, so that neither the step that
  // asks (a click) nor any later task reads and copies more than a piece.
  let rest: Promise<void> | null = null;
  const readRest = (): Promise<void> =>
    (rest ??= new Promise<void>((resolve, reject) => {
      let offset = firstLength;
      let held = offset;
      let done = false;
      let queued = false;
      const feedLater = (): void => {
        if (queued) return;
        queued = true;
        inNextTask(() => {
          queued = false;
          feed();
        });
      };
      const feed = (): void => {
        if (stopped) return;
        try {
          if (offset < size && offset - held < PIECES_AHEAD * PDF_WHOLE_PIECE) {
            const length = Math.min(PDF_WHOLE_PIECE, size - offset);
            transport.onDataProgressiveRead(readParts([offset, length]));
            offset += length;
            if (offset < size) feedLater();
          }
          if (offset >= size && !done) {
            done = true;
            transport.onDataProgressiveDone();
          }
        } catch (err) {
          stop(err);
        }
      };
      onStop = (err) => (err === undefined ? resolve() : reject(err));
      task.onProgress = ({ loaded, total }: { loaded: number; total: number }) => {
        held = Math.max(held, loaded);
        if (loaded >= total) resolve();
        else feedLater();
      };
      feedLater();
    }));

  const pdf = await Promise.race([task.promise, failed]);
  restReaders.set(pdf, readRest);
  copySources.set(pdf, { path, size });
  return pdf;
}

// The names the first callers used.
export { loadPdfModule as loadPdfJs, openPdfDocument as openPdf };
