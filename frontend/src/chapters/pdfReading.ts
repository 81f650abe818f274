// What the chapter logic reads from an open PDF: a page's text lines and the
// outline (bookmarks) as a flat list. Written against the few operations of
// the PDF library it needs, so pdf.js's document proxy fits as it is.
import { foldLookalikes } from '../text/lookalikes';
import { PAGE_HEADING_ACTION, PAGE_LINES_ACTION } from '../../pdfjs/pageLines';
import {
  detectWithCompiled,
  groupTextLines,
  normalizeWhitespace,
  type CompiledRules,
  type HeadingCandidate,
  type HeadingRuleSet,
  type TextContentLike,
  type TextLine,
} from './headings';

export interface PageRef {
  num: number;
  gen: number;
}

export interface OutlineNode {
  title: string;
  dest: string | readonly unknown[] | null;
  items: readonly OutlineNode[];
}

export interface PdfSource {
  getPage(pageNumber: number): Promise<{ getTextContent(): Promise<TextContentLike> }>;
  getOutline(): Promise<readonly OutlineNode[] | null>;
  getDestination(id: string): Promise<readonly unknown[] | null>;
  getPageIndex(ref: PageRef): Promise<number>;
}

export interface OutlineEntry {
  id: string;
  title: string;
  page: number;
  depth: number;
}

// pdf.js's document handle as far as the page-lines request goes: the
// document's information from the worker, which says whether the worker
// answers the request (the app's does: pdfjs/pageLines.ts), and the channel
// to it.
interface WorkerChannel {
  numPages?: unknown;
  _pdfInfo?: Record<string, unknown> | null;
  _transport?: { messageHandler?: { sendWithPromise?(action: string, data: unknown): Promise<unknown> } | null } | null;
}

// A page's lines are grouped in pdf.js's worker where it can: the page then
// takes in a few dozen lines instead of each glyph's item. Other sources
// give their text items, grouped here by the same code.
export async function readPageLines(pdf: Pick<PdfSource, 'getPage'>, page: number): Promise<TextLine[]> {
  const answer = askWorker(pdf, PAGE_LINES_ACTION, page, {});
  if (answer) return (await answer) as TextLine[];
  const p = await pdf.getPage(page);
  return groupTextLines(await p.getTextContent());
}

// The request `action` for `page` sent to the document's worker, or null
// when the worker does not answer it.
function askWorker(pdf: object, action: string, page: number, data: object): Promise<unknown> | null {
  const worker = pdf as WorkerChannel;
  const channel = worker._transport?.messageHandler;
  if (
    worker._pdfInfo?.[action] !== true ||
    typeof channel?.sendWithPromise !== 'function' ||
    typeof worker.numPages !== 'number'
  ) {
    return null;
  }
  if (!Number.isInteger(page) || page < 1 || page > worker.numPages) return Promise.reject(new Error('Invalid page request.'));
  return channel.sendWithPromise(action, { ...data, pageIndex: page - 1 });
}

// The heading the scan finds on a page by the given rules, or null: found in
// the document's worker where it can (the page then takes in one small
// answer a page), else from the page's lines here, by the same code.
export async function readPageHeading(
  pdf: Pick<PdfSource, 'getPage'>,
  page: number,
  rules: HeadingRuleSet,
  compiled: CompiledRules,
): Promise<HeadingCandidate | null> {
  const answer = askWorker(pdf, PAGE_HEADING_ACTION, page, { rules });
  if (answer) return (await answer) as HeadingCandidate | null;
  return detectWithCompiled(await readPageLines(pdf, page), page, compiled, 'bulk_generate');
}

// What is read of pages 1 to `last` (their lines, or their headings),
// taken one page after another in order, with up to `inFlight` page reads asked for at a time of each
// source: the library reads the pages ahead while the caller works on the
// one it has. Several sources (handles of the same document, each read by a
// worker of its own) read their pages side by side; a page is asked of the
// source with the fewest reads outstanding. A read whose page is never taken
// (the caller stopped) is left to finish unseen.
export class PageReadAhead<T> {
  private readonly pending = new Map<number, Promise<T>>();
  private readonly sources: readonly Pick<PdfSource, 'getPage'>[];
  private readonly outstanding: number[];
  private next = 1;

  // `readPage` reads what is taken of a page (readPageLines, readPageHeading).
  constructor(
    pdf: Pick<PdfSource, 'getPage'> | readonly Pick<PdfSource, 'getPage'>[],
    private readonly last: number,
    private readonly inFlight: number,
    private readonly readPage: (pdf: Pick<PdfSource, 'getPage'>, page: number) => Promise<T>,
  ) {
    this.sources = Array.isArray(pdf) ? pdf : [pdf as Pick<PdfSource, 'getPage'>];
    this.outstanding = this.sources.map(() => 0);
  }

  // What is read of `page`; pages are taken as 1, 2, 3, …
  take(page: number): Promise<T> {
    while (this.next <= this.last && this.next < page + this.inFlight * this.sources.length) {
      this.pending.set(this.next, this.read(this.next));
      this.next += 1;
    }
    const read = this.pending.get(page) ?? this.read(page);
    this.pending.delete(page);
    return read;
  }

  private read(page: number): Promise<T> {
    let at = 0;
    for (let i = 1; i < this.sources.length; i++) if (this.outstanding[i] < this.outstanding[at]) at = i;
    this.outstanding[at] += 1;
    const read = this.readPage(this.sources[at]!, page);
    read
      .catch(() => {
        /* seen by whoever takes the page */
      })
      .finally(() => {
        this.outstanding[at] -= 1;
      });
    return read;
  }
}

function isPageRef(v: unknown): v is PageRef {
  if (!v || typeof v !== 'object') return false;
  const r = v as { num?: unknown; gen?: unknown };
  return typeof r.num === 'number' && typeof r.gen === 'number';
}

// The 1-based page of a bookmark's destination, or null. A page reference
// that the library cannot resolve gives null; a failing named-destination
// lookup rejects.
export async function resolveOutlineDestination(
  pdf: Pick<PdfSource, 'getDestination' | 'getPageIndex'>,
  destination: OutlineNode['dest'] | undefined,
): Promise<number | null> {
  let explicit: unknown = destination;
  if (typeof destination === 'string') explicit = await pdf.getDestination(destination);
  if (!Array.isArray(explicit) || explicit.length === 0) return null;
  const first: unknown = explicit[0];
  if (typeof first === 'number') return Number.isFinite(first) ? first + 1 : null;
  if (isPageRef(first)) {
    try {
      return (await pdf.getPageIndex({ num: first.num, gen: first.gen })) + 1;
    } catch {
      return null;
    }
  }
  return null;
}

// Reading the outline itself may fail; one bookmark whose destination cannot
// be resolved is skipped and the others are still read.
export async function readPdfOutline(
  pdf: Pick<PdfSource, 'getOutline' | 'getDestination' | 'getPageIndex'>,
): Promise<OutlineEntry[]> {
  const outline = await pdf.getOutline();
  if (!outline || outline.length === 0) return [];
  const entries: OutlineEntry[] = [];
  const walk = async (nodes: readonly OutlineNode[], depth: number): Promise<void> => {
    for (const node of nodes) {
      let page: number | null = null;
      try {
        page = await resolveOutlineDestination(pdf, node.dest);
      } catch {
        page = null;
      }
      if (page !== null) {
        const n = entries.length;
        const title = foldLookalikes(normalizeWhitespace(typeof node.title === 'string' ? node.title : ''));
        entries.push({ id: `outline:${depth}:${page}:${n}`, title: title || `书签 ${n + 1}`, page, depth });
      }
      if (node.items && node.items.length > 0) await walk(node.items, depth + 1);
    }
  };
  await walk(outline, 1);
  return entries.sort((a, b) => a.page - b.page || a.depth - b.depth);
}
