// The heading scan run in a web process of its own. The window's shell
// starts a hidden page (scan.html) in a separate web process for it, which
// reads the document (pdf.js and its workers, the whole file held several
// times over) and sends the pages' headings back in small batches: the
// window's own process then never holds the scan's memory. The process is
// kept between scans (it drops each scan's documents) so that pdf.js and its
// workers are ready for the next; the shell starts it when the drafting
// panel opens and ends it a few minutes after the panel closed. A scan
// process that dies ends the scan with an error; the window goes on, and
// the next scan starts another.
import type { HeadingCandidate, HeadingRuleSet } from '../chapters/headings';
import { ScanEnded, type ScanReading } from '../chapters/headingScan';

// What the scan's page is asked to do.
export interface ScanRequest {
  path: string;
  pageCount: number;
  rules: HeadingRuleSet;
  copies: number;
  inFlight: number;
  sliceMs: number;
}

// A page's result: [page, heading] or [page, null, why it was skipped].
export type ScanPageResult = [number, HeadingCandidate | null] | [number, null, string];

// What the scan's page sends, and what the shell adds when the process ends.
export type ScanEvent =
  { kind: 'pages'; pages: ScanPageResult[] } | { kind: 'done' } | { kind: 'error'; message: string } | { kind: 'crashed' };

export const SCAN_CRASHED_TEXT = '扫描进程意外退出，请重试';

interface ScanHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  var __quillstoneScanEvent: ((id: string, event: ScanEvent) => void) | undefined;
}

function scanHandler(): ScanHandler | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.webkit?.messageHandlers?.scan as ScanHandler | undefined;
}

// Whether the shell runs scans in a process of their own (the window with
// its web process module; not a plain browser).
export function scanProcessAvailable(): boolean {
  return scanHandler() !== undefined && typeof window.__quillstoneNative?.readFileRanges === 'function';
}

// The pages' results as they come in, taken in page order.
export class RemoteHeadings {
  private readonly results = new Map<number, ScanPageResult>();
  private readonly waiting = new Map<number, { done(h: HeadingCandidate | null): void; fail(err: unknown): void }>();
  private ended: ScanEnded | null = null;
  private finished = false;

  take(page: number): Promise<HeadingCandidate | null> {
    const got = this.results.get(page);
    if (got) {
      this.results.delete(page);
      return got.length === 3 ? Promise.reject(new Error(got[2])) : Promise.resolve(got[1]);
    }
    if (this.ended) return Promise.reject(this.ended);
    if (this.finished) return Promise.reject(new ScanEnded('扫描没有返回全部页面'));
    return new Promise((done, fail) => this.waiting.set(page, { done, fail }));
  }

  // One event of the scan's process.
  receive(event: ScanEvent): void {
    if (event.kind === 'pages') {
      for (const r of event.pages) {
        const w = this.waiting.get(r[0]);
        if (!w) {
          this.results.set(r[0], r);
          continue;
        }
        this.waiting.delete(r[0]);
        if (r.length === 3) w.fail(new Error(r[2]));
        else w.done(r[1]);
      }
      return;
    }
    if (event.kind === 'done') {
      this.finished = true;
      this.failWaiting(new ScanEnded('扫描没有返回全部页面'));
      return;
    }
    this.end(new ScanEnded(event.kind === 'error' ? event.message : SCAN_CRASHED_TEXT));
  }

  end(err: ScanEnded): void {
    if (this.ended || this.finished) return;
    this.ended = err;
    this.failWaiting(err);
  }

  private failWaiting(err: ScanEnded): void {
    for (const w of this.waiting.values()) w.fail(err);
    this.waiting.clear();
  }
}

let lastId = 0;
const running = new Map<string, RemoteHeadings>();

function receiveEvent(id: string, event: ScanEvent): void {
  running.get(id)?.receive(event);
}

// Tells the shell whether the drafting panel is open: the scan's process is
// started ahead of the first scan, and kept while the panel is open.
export function keepScanProcess(open: boolean): void {
  void scanHandler()
    ?.postMessage({ kind: open ? 'warm' : 'cool' })
    .catch(() => {});
}

// Starts the scan of `request` in the scan's process; its pages are taken
// from the reading returned, whose close stops the scan there (at the scan's
// end, or when it is cancelled or overtaken).
export async function startScanProcess(request: ScanRequest): Promise<ScanReading> {
  const handler = scanHandler();
  if (!handler) throw new Error('no scan process');
  globalThis.__quillstoneScanEvent = receiveEvent;
  const id = `${Date.now().toString(36)}-${++lastId}`;
  const headings = new RemoteHeadings();
  running.set(id, headings);
  const close = (): void => {
    if (!running.delete(id)) return;
    headings.end(new ScanEnded('扫描已结束'));
    void handler.postMessage({ kind: 'stop', id }).catch(() => {});
  };
  try {
    await handler.postMessage({ kind: 'start', id, request: JSON.stringify(request) });
  } catch (err) {
    running.delete(id);
    throw err;
  }
  return { take: (page) => headings.take(page), close };
}
