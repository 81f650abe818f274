// The heading scan's reading of every page of a document, shared by the
// window's page and the scan's own page (scan.html, which the window runs in
// a web process of its own): the pages' headings are read over several
// handles of the document, and taken one page after another in order.
import { nextTask } from '../lib/nextTask';
import { openPdfCopies, readRestOfPdf } from '../pdf/pdfjs';
import { compileRules, type HeadingCandidate, type HeadingRuleSet } from './headings';
import { PageReadAhead, readPageHeading, type PdfSource } from './pdfReading';

// What is read of one page: its heading (or null), or why it was skipped.
export type PageHeadingRead = (page: number) => Promise<HeadingCandidate | null>;

// Where the taken pages go, in page order.
export interface ScanSink {
  // Before page `page` is waited for.
  reading(page: number): void;
  page(page: number, heading: HeadingCandidate | null): void;
  skipped(page: number, err: unknown): void;
}

// A failure that ends the whole scan rather than skipping one page.
export class ScanEnded extends Error {}

export interface ScanReading {
  take: PageHeadingRead;
  // Ends the extra handles (the document itself is the caller's).
  close(): void;
}

// Prepares the reading of pages 1 to `pageCount` of `pdf`: the file is handed
// to pdf.js whole first, so that its pages are read from memory rather than
// range by range, and `copies` more handles of it read their share of the
// pages side by side, each in a worker of its own. Each page's heading is
// found in the worker that reads the page, so that the page's thread takes
// in one small answer a page. Several pages are asked for ahead of the one
// waited for (`inFlight` a handle), so that no worker is ever idle.
export async function openScanReading(
  pdf: Pick<PdfSource, 'getPage'> & object,
  pageCount: number,
  rules: HeadingRuleSet,
  copies: number,
  inFlight: number,
): Promise<ScanReading> {
  const copying = openPdfCopies(pdf, copies);
  const close = (): void => {
    void copying.then((list) => list.forEach((c) => void c.loadingTask.destroy().catch(() => {})));
  };
  try {
    const [, extra] = await Promise.all([readRestOfPdf(pdf), copying]);
    const compiled = compileRules(rules.rules, rules.extraKeywords, rules.granularity);
    const ahead = new PageReadAhead([pdf, ...extra], pageCount, inFlight, (source, page) =>
      readPageHeading(source, page, rules, compiled),
    );
    return { take: (page) => ahead.take(page), close };
  } catch (err) {
    close();
    throw err;
  }
}

// Takes pages 1 to `pageCount` in order into `sink`. A page that cannot be
// read (a damaged content stream, a page tree that loops back before
// reaching it) is skipped; the rest are read. Pages ready are taken without
// a turn of the event loop between them; the loop gives the page a turn
// once it has run for `sliceMs`. Returns false when `valid` turned false
// (the caller's run was overtaken); a ScanEnded failure ends it.
export async function takePagesInOrder(
  pageCount: number,
  take: PageHeadingRead,
  sink: ScanSink,
  valid: () => boolean,
  sliceMs: number,
): Promise<boolean> {
  let sliceStart = performance.now();
  for (let i = 1; i <= pageCount; i++) {
    if (performance.now() - sliceStart > sliceMs) {
      await nextTask();
      sliceStart = performance.now();
    }
    if (!valid()) return false;
    sink.reading(i);
    let heading: HeadingCandidate | null;
    try {
      heading = await take(i);
    } catch (err) {
      if (err instanceof ScanEnded) throw err;
      if (!valid()) return false;
      sink.skipped(i, err);
      continue;
    }
    if (!valid()) return false;
    sink.page(i, heading);
  }
  return valid();
}
