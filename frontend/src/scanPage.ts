// The page of the heading scan's own web process (see pdf/scanProcess.ts):
// asks the shell for its request, reads the document's pages by the shared
// scan code and sends their headings to the window in small batches, then
// that it is done (or the error that ended it). The shell ends the process
// after the last message.
import { openScanReading, takePagesInOrder } from './chapters/headingScan';
import { FILE_CHANGED_TEXT, openPdfFile } from './pdf/pdfjs';
import type { ScanEvent, ScanPageResult, ScanRequest } from './pdf/scanProcess';
import { userErrorText } from './text/failureTexts';

// The longest a page's result waits here before it is sent (ms).
const BATCH_MS = 40;

interface ScanHandler {
  postMessage(message: unknown): Promise<unknown>;
}

async function run(handler: ScanHandler): Promise<void> {
  const send = (event: ScanEvent): Promise<unknown> => handler.postMessage(event);
  const request = JSON.parse(String(await handler.postMessage({ kind: 'ready' }))) as ScanRequest;
  try {
    const pdf = await openPdfFile(request.path);
    if (pdf.numPages !== request.pageCount) throw new Error(FILE_CHANGED_TEXT);
    const reading = await openScanReading(pdf, request.pageCount, request.rules, request.copies, request.inFlight);
    let pages: ScanPageResult[] = [];
    let sent = performance.now();
    const flush = (): void => {
      if (pages.length === 0) return;
      void send({ kind: 'pages', pages });
      pages = [];
      sent = performance.now();
    };
    await takePagesInOrder(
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
      () => true,
      request.sliceMs,
    );
    flush();
    await send({ kind: 'done' });
  } catch (err) {
    await send({ kind: 'error', message: userErrorText(err) });
  }
}

const handler = window.webkit?.messageHandlers?.scan as ScanHandler | undefined;
if (handler) void run(handler);
