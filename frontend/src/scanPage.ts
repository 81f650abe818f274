// The page of the heading scan's own web process (see pdf/scanProcess.ts),
// kept from one scan to the next: asks the shell for a scan, reads the
// document's pages by the shared scan code and sends their headings to the
// window in small batches, then that it is done (or the error that ended
// it), drops the scan's documents and asks for the next. pdf.js, its
// workers and their compiled code stay.
import { openScanReading, takePagesInOrder, type ScanReading } from './chapters/headingScan';
import { FILE_CHANGED_TEXT, loadPdfModule, openPdfFile } from './pdf/pdfjs';
import type { ScanEvent, ScanPageResult, ScanRequest } from './pdf/scanProcess';
import { userErrorText } from './text/failureTexts';

// The longest a page's result waits here before it is sent (ms).
const BATCH_MS = 40;

interface ScanHandler {
  postMessage(message: unknown): Promise<unknown>;
}

// A scan as the shell hands it.
interface HandedScan {
  id: string;
  request: string;
}

declare global {
  var __quillstoneScanRun: ((scan: string) => void) | undefined;
  var __quillstoneScanStop: ((id: string) => void) | undefined;
}

// The scan running and whether it was stopped.
let current: { id: string; stopped: boolean } | null = null;

async function run(handler: ScanHandler, id: string, request: ScanRequest): Promise<void> {
  const run = { id, stopped: false };
  current = run;
  const send = (event: ScanEvent): Promise<unknown> => handler.postMessage({ ...event, id });
  let pdf: Awaited<ReturnType<typeof openPdfFile>> | null = null;
  let reading: ScanReading | null = null;
  try {
    pdf = await openPdfFile(request.path);
    if (pdf.numPages !== request.pageCount) throw new Error(FILE_CHANGED_TEXT);
    reading = await openScanReading(pdf, request.pageCount, request.rules, request.copies, request.inFlight);
    let pages: ScanPageResult[] = [];
    let sent = performance.now();
    const flush = (): void => {
      if (pages.length === 0) return;
      void send({ kind: 'pages', pages });
      pages = [];
      sent = performance.now();
    };
    const completed = await takePagesInOrder(
      request.pageCount,
      reading.take,
      {
        reading: () => {
          if (performance.now() - sent > BATCH_MS) flush();
        },
        page: (i, heading) => pages.push([i, heading]),
        skipped: (i, err) => {
          console.warn(`heading scan: page ${i} skipped`, err);
          pages.push([i, null, userErrorText(err)]);
        },
      },
      () => !run.stopped,
      request.sliceMs,
    );
    if (completed) {
      flush();
      void send({ kind: 'done' });
    }
  } catch (err) {
    if (!run.stopped) void send({ kind: 'error', message: userErrorText(err) });
  } finally {
    current = null;
    reading?.close();
    await pdf?.loadingTask.destroy().catch(() => {});
  }
}

// Runs the scans handed by the shell one after another.
async function serve(handler: ScanHandler, first: unknown): Promise<void> {
  let next = first;
  while (typeof next === 'string') {
    const scan = JSON.parse(next) as HandedScan;
    await run(handler, scan.id, JSON.parse(scan.request) as ScanRequest);
    next = await handler.postMessage({ kind: 'ready' });
  }
}

const handler = window.webkit?.messageHandlers?.scan as ScanHandler | undefined;
if (handler) {
  globalThis.__quillstoneScanRun = (scan) => void serve(handler, scan);
  globalThis.__quillstoneScanStop = (id) => {
    if (current?.id === id) current.stopped = true;
  };
  // pdf.js is loaded (and its worker started) while no scan waits for it.
  void loadPdfModule()
    .catch(() => {})
    .then(() => handler.postMessage({ kind: 'ready' }))
    .then((first) => serve(handler, first));
}
