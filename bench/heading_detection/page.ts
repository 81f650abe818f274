// Runs in headless Chromium, under the app's content-security policy, with
// the front end's own PDF loader and heading logic.
import { buildChapterDrafts } from '../../frontend/src/chapters/drafts';
import {
  collectHeadingStarts,
  defaultHeadingRules,
  groupTextLines,
  type TextContentLike,
  type TextLine,
} from '../../frontend/src/chapters/headings';
import { readPageLines } from '../../frontend/src/chapters/pdfReading';
import { openPdf } from '../../frontend/src/pdf/pdfjs';

interface Round {
  extractMs: number;
  passMs: number;
  detectMs: number;
  drafts: [number, number, string][];
}

async function bytes(): Promise<Uint8Array> {
  return new Uint8Array(await (await fetch('bench.pdf')).arrayBuffer());
}

function draftsOf(pages: { page: number; lines: TextLine[] }[], pageCount: number): [number, number, string][] {
  const starts = collectHeadingStarts(pages, defaultHeadingRules(), '', 'allow_secondary');
  return buildChapterDrafts(starts, pageCount, 'rule_generated').map((d) => [d.start_page, d.end_page, d.name]);
}

async function round(): Promise<Round> {
  // pdf.js's own text extraction, every page.
  let pdf = await openPdf(await bytes());
  let t = performance.now();
  const contents: TextContentLike[] = [];
  for (let p = 1; p <= pdf.numPages; p++) contents.push(await (await pdf.getPage(p)).getTextContent());
  const extractMs = performance.now() - t;
  const pageCount = pdf.numPages;
  await pdf.loadingTask.destroy();

  // Detection alone on those text contents: lines, scan, drafts.
  t = performance.now();
  const grouped = contents.map((c, i) => ({ page: i + 1, lines: groupTextLines(c) }));
  draftsOf(grouped, pageCount);
  const detectMs = performance.now() - t;

  // The whole text pass as the drafting panel runs it.
  pdf = await openPdf(await bytes());
  t = performance.now();
  const pages: { page: number; lines: TextLine[] }[] = [];
  for (let p = 1; p <= pdf.numPages; p++) pages.push({ page: p, lines: await readPageLines(pdf, p) });
  const drafts = draftsOf(pages, pdf.numPages);
  const passMs = performance.now() - t;
  await pdf.loadingTask.destroy();
  return { extractMs, passMs, detectMs, drafts };
}

declare global {
  interface Window {
    runBench(rounds: number): Promise<Round[]>;
  }
}

window.runBench = async (rounds: number) => {
  const out: Round[] = [];
  for (let i = 0; i < rounds; i++) out.push(await round());
  return out;
};
document.title = 'ready';
