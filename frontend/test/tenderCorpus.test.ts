// The heading scan, marked pages and bookmarks over Chinese tender documents
// printed to PDF by Chromium and exported by LibreOffice Writer, read by
// pdf.js with the worker the app ships, through the functions the drafting
// panel uses.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { pdfjsDir, readPatchedWorker } from '../pdfjs/workerPatches.mjs';
import { buildChapterDrafts } from '../src/chapters/drafts';
import { collectHeadingStarts, groupTextLines, type HeadingGranularity, type TextLine } from '../src/chapters/headings';
import { readPageLines, readPdfOutline, type OutlineEntry } from '../src/chapters/pdfReading';
import { defaultChapterHeadingSettings, type ChapterHeadingSettings } from '../src/settings/uiSettings';
import { captureNaming } from '../src/views/preview/draftingModel';
import {
  knownHeadings,
  pageCount,
  tenderCorpus,
  type CorpusFile,
  type KnownHeading,
  type Producer,
} from './support/tenderCorpus';

interface ReadFile {
  file: CorpusFile;
  known: KnownHeading[];
  pages: { page: number; lines: TextLine[] }[];
  // The same pages' items taken in by the page and grouped there.
  pagesGroupedHere: TextLine[][];
  // The page handles asked for while the lines were read in the worker.
  pageRequests: number;
  outline: OutlineEntry[];
}

let dir: string;
let read: ReadFile[] = [];

beforeAll(async () => {
  const files = await tenderCorpus();
  dir = mkdtempSync(join(tmpdir(), 'qs-corpus-'));
  writeFileSync(join(dir, 'pdf.worker.mjs'), await readPatchedWorker());
  const pdfjs = (await import(join(pdfjsDir, 'build', 'pdf.mjs'))) as typeof import('pdfjs-dist');
  pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(join(dir, 'pdf.worker.mjs')).href;
  read = [];
  for (const file of files) {
    const pdf = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(file.path)), verbosity: 0 }).promise;
    try {
      const pages = [];
      const getPage = vi.spyOn(pdf, 'getPage');
      for (let p = 1; p <= pdf.numPages; p++) pages.push({ page: p, lines: await readPageLines(pdf, p) });
      const pageRequests = getPage.mock.calls.length;
      getPage.mockRestore();
      const pagesGroupedHere = [];
      for (let p = 1; p <= pdf.numPages; p++)
        pagesGroupedHere.push(groupTextLines(await (await pdf.getPage(p)).getTextContent()));
      read.push({
        file,
        known: knownHeadings(file.doc),
        pages,
        pagesGroupedHere,
        pageRequests,
        outline: await readPdfOutline(pdf),
      });
    } finally {
      await pdf.loadingTask.destroy();
    }
  }
}, 180_000);

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const settings = (granularity: HeadingGranularity): ChapterHeadingSettings => ({
  ...defaultChapterHeadingSettings(),
  granularity,
});

function scan(r: ReadFile, prefs: ChapterHeadingSettings) {
  const starts = collectHeadingStarts(r.pages, prefs.rules, prefs.extraKeywords, prefs.granularity);
  return buildChapterDrafts(starts, r.pages.length, 'rule_generated').map((d) => ({ page: d.start_page, name: d.name }));
}

// The heading each page starts with: its chapter, or else its "1.1" section.
function expectedStarts(r: ReadFile, levels: number): { page: number; name: string }[] {
  const out: { page: number; name: string }[] = [];
  for (const h of r.known) {
    if (h.level <= levels && !out.some((o) => o.page === h.page)) out.push({ page: h.page, name: h.text });
  }
  return out;
}

function score(found: { page: number; name: string }[], expected: { page: number; name: string }[]) {
  const hits = found.filter((f) => expected.some((e) => e.page === f.page && e.name === f.name)).length;
  return { found: found.length, expected: expected.length, hits };
}

const producers: Producer[] = ['chromium', 'libreoffice'];
const RADICALS = /[\u2e80-\u2eff\u2f00-\u2fdf\uf900-\ufaff]/u;

describe('the producers made the documents as written', () => {
  // pdftotext reads the same pages independently of pdf.js.
  it.each(producers)('%s: page count and the headings on their pages', (producer) => {
    for (const r of read.filter((x) => x.file.producer === producer)) {
      const text = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', r.file.path, '-'], { encoding: 'utf8' }).split('\f');
      expect(text.length - 1, r.file.path).toBe(pageCount(r.file.doc));
      for (const h of r.known) {
        expect(text[h.page - 1]!.replace(/\s+/g, ''), `${r.file.path} p${h.page}`).toContain(h.text.replace(/\s+/g, ''));
      }
    }
  });
});

describe.each(producers)('%s', (producer) => {
  const files = () => read.filter((x) => x.file.producer === producer);

  // The worker groups the lines and the page takes in only them: no page
  // handle, so none of the page's text items, comes to the page.
  it("reads each page's lines in the worker as the page would group its items", () => {
    for (const r of files()) {
      expect(r.pageRequests, r.file.path).toBe(0);
      expect(
        r.pages.map((p) => p.lines),
        r.file.path,
      ).toEqual(r.pagesGroupedHere);
    }
  });

  it('finds every chapter at its page, named by its heading, with primary headings only', () => {
    for (const r of files()) {
      expect(scan(r, settings('primary_only')), r.file.path).toEqual(expectedStarts(r, 1));
    }
  });

  it('finds the chapters and the numbered sub-headings with the default settings', () => {
    const total = { found: 0, expected: 0, hits: 0 };
    for (const r of files()) {
      const found = scan(r, defaultChapterHeadingSettings());
      for (const d of found) expect(d.name, r.file.path).not.toMatch(RADICALS);
      for (const chapter of r.known.filter((h) => h.level === 1)) {
        expect(found, r.file.path).toContainEqual({ page: chapter.page, name: chapter.text });
      }
      const s = score(found, expectedStarts(r, 2));
      total.found += s.found;
      total.expected += s.expected;
      total.hits += s.hits;
    }
    const precision = total.hits / total.found;
    const recall = total.hits / total.expected;
    console.log(
      `${producer}: ${total.found} drafts, ${total.expected} headings, precision ${precision.toFixed(3)}, recall ${recall.toFixed(3)}`,
    );
    expect(precision).toBeGreaterThanOrEqual(0.95);
    expect(recall).toBeGreaterThanOrEqual(0.95);
  });

  it('names a marked page as the scan names its chapter', () => {
    for (const granularity of ['primary_only', 'allow_secondary'] as const) {
      for (const r of files()) {
        for (const start of expectedStarts(r, granularity === 'primary_only' ? 1 : 2)) {
          const named = captureNaming(r.pages[start.page - 1]!.lines, start.page, settings(granularity), '章节 1');
          expect(named.name, `${r.file.path} p${start.page} ${granularity}`).toBe(start.name);
        }
      }
    }
  });

  it('reads the bookmarks of the outlined files as the headings', () => {
    for (const r of files()) {
      const titles = r.outline.map((e) => ({ page: e.page, depth: e.depth, title: e.title }));
      if (!r.file.outline) {
        expect(titles, r.file.path).toEqual([]);
        continue;
      }
      const expected = r.known.map((h) => ({ page: h.page, depth: h.level, title: h.text }));
      expect(titles, r.file.path).toEqual(expected);
    }
  });
});
