// A page's text lines read inside pdf.js's worker: the worker extracts the
// page's text items as it does for the page's own text requests, keeps them,
// and answers only the lines grouped from them by the app's line code
// (bundled into the worker when it is built, the same module the page uses).
// A Chinese page printed one glyph per item sends a few dozen lines to the
// page instead of a thousand items, which the page would otherwise have to
// take in and group on its own thread. The heading scan asks for less still:
// the page's heading, found in the worker by the same rules.
import {
  compileRules,
  detectWithCompiled,
  groupTextLines,
  type CompiledRules,
  type HeadingCandidate,
  type HeadingRuleSet,
  type TextLine,
} from '../src/chapters/headings';

// As much of the worker's own objects as the request uses.
interface WorkerPage {
  extractTextContent(options: {
    handler: unknown;
    task: unknown;
    sink: TextSink;
    includeMarkedContent: boolean;
    disableNormalization: boolean;
  }): Promise<void>;
}

interface WorkerTask {
  readonly terminated: boolean;
}

// The document's manager is read when a request comes: the worker sets it
// once the document is open, after the handlers are set up.
export interface WorkerScope {
  readonly pdfManager: { getPage(pageIndex: number): Promise<WorkerPage> };
  handler: unknown;
  WorkerTask: new (name: string) => WorkerTask;
  startWorkerTask(task: WorkerTask): void;
  finishWorkerTask(task: WorkerTask): void;
}

// The worker's text extraction writes its pieces into a sink; this one
// keeps them and never makes the extraction wait.
interface TextSink {
  readonly desiredSize: number;
  readonly ready: Promise<void>;
  enqueue(chunk: { items: readonly unknown[] }, size: number): void;
}

export const PAGE_LINES_ACTION = 'QuillstonePageLines';

// The heading scan's request: a page's heading found by the scan's rules
// where its lines are, so that the page takes in one small answer a page
// and neither the lines nor their scoring cost its thread anything.
export const PAGE_HEADING_ACTION = 'QuillstonePageHeading';

async function readLines(scope: WorkerScope, pageIndex: number, name: string): Promise<TextLine[]> {
  const page = await scope.pdfManager.getPage(pageIndex);
  const task = new scope.WorkerTask(`${name}: page ${pageIndex}`);
  scope.startWorkerTask(task);
  const items: unknown[] = [];
  const sink: TextSink = {
    desiredSize: Infinity,
    ready: Promise.resolve(),
    enqueue(chunk) {
      for (const item of chunk.items) items.push(item);
    },
  };
  try {
    await page.extractTextContent({
      handler: scope.handler,
      task,
      sink,
      includeMarkedContent: false,
      disableNormalization: false,
    });
  } finally {
    scope.finishWorkerTask(task);
  }
  return groupTextLines({ items });
}

// The handler of the page-lines request ({ pageIndex }, 0-based).
export function pageLinesHandler(scope: WorkerScope): (data: { pageIndex: number }) => Promise<TextLine[]> {
  return ({ pageIndex }) => readLines(scope, pageIndex, 'GetPageLines');
}

// The handler of the page-heading request ({ pageIndex } 0-based and the
// scan's rules): the heading a scan finds on the page, or null. The rules
// are compiled again only when a request brings other ones.
export function pageHeadingHandler(
  scope: WorkerScope,
): (data: { pageIndex: number; rules: HeadingRuleSet }) => Promise<HeadingCandidate | null> {
  let compiledFor = '';
  let compiled: CompiledRules | null = null;
  return async ({ pageIndex, rules }) => {
    const key = JSON.stringify(rules);
    if (!compiled || key !== compiledFor) {
      compiled = compileRules(rules.rules, rules.extraKeywords, rules.granularity);
      compiledFor = key;
    }
    const lines = await readLines(scope, pageIndex, 'GetPageHeading');
    return detectWithCompiled(lines, pageIndex + 1, compiled, 'bulk_generate');
  };
}
