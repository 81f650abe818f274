// The drafting panel's reading of page headings: a start page marked by hand
// named after its heading, and the heading scan of every page made into
// chapter drafts. Each holds a run token (draftingState.ts) and applies
// nothing once overtaken.
import { batch } from '@preact/signals';
import { errorText } from '../../api/platform';
import { buildChapterDrafts, sortDrafts } from '../../chapters/drafts';
import {
  compileRules,
  HeadingStartCollector,
  type ChapterStartPoint,
  type HeadingCandidate,
  type HeadingRuleSet,
} from '../../chapters/headings';
import { PageReadAhead, readPageHeading, readPageLines } from '../../chapters/pdfReading';
import { nextTask } from '../../lib/nextTask';
import { openPdfCopies, readRestOfPdf } from '../../pdf/pdfjs';
import {
  captureNaming,
  preferencesSnapshot,
  SCAN_COPIES_FROM,
  SCAN_PAGES_IN_FLIGHT,
  SCAN_SLICE_MS,
  scanCopyCount,
  skippedPagesText,
  type CaptureNaming,
  type DraftingHost,
} from './draftingModel';
import type { DraftingRuns, DraftingSignals } from './draftingState';

export interface DraftScanContext {
  host: DraftingHost;
  state: Pick<DraftingSignals, 'busy' | 'drafts' | 'selectedId'>;
  runs: Pick<DraftingRuns, 'startRun' | 'runValid' | 'endRun' | 'setStatus'>;
}

export function createDraftScan({ host, state: { busy, drafts, selectedId }, runs }: DraftScanContext) {
  const { startRun, runValid, endRun, setStatus } = runs;

  // ---- marking pages by hand

  async function captureCurrentPage(): Promise<void> {
    const pdf = host.pdf.peek();
    if (busy.peek() || !pdf) return;
    const p = host.currentPage.peek();
    const points: ChapterStartPoint[] = sortDrafts(drafts.peek()).map((d, i) => ({
      page: d.start_page,
      title: d.name,
      sourceMeta: d.source_meta ?? `章节 ${i + 1}`,
    }));
    if (points.some((pt) => pt.page === p)) {
      setStatus(`第 ${p} 页已经记录过起点。`);
      return;
    }
    const fallbackName = `章节 ${drafts.peek().length + 1}`;
    const prefs = preferencesSnapshot();
    const run = startRun(pdf);
    batch(() => {
      busy.value = true;
      setStatus(`正在扫描第 ${p} 页标题…`, { mode: 'manual_capture', current: 0, total: 1 });
    });
    try {
      let named: CaptureNaming;
      try {
        const lines = await readPageLines(pdf, p);
        if (!runValid(run)) return;
        named = captureNaming(lines, p, prefs, fallbackName);
      } catch (err) {
        if (!runValid(run)) return;
        console.warn('Failed to auto-name manual chapter capture', err);
        named = {
          name: fallbackName,
          note: `手动打点 p${p} · 默认命名`,
          message: `已记录第 ${p} 页起点，标题识别失败，使用默认命名。`,
        };
      }
      const { name, note, message } = named;
      if (!runValid(run)) return;
      const rebuilt = buildChapterDrafts(
        [...points, { page: p, title: name, sourceMeta: note }],
        host.pageCount.peek(),
        'manual_bookmark',
      );
      batch(() => {
        setStatus(message, { mode: 'manual_capture', current: 1, total: 1 });
        drafts.value = rebuilt;
        selectedId.value = rebuilt.find((d) => d.start_page === p)?.id ?? null;
      });
    } finally {
      endRun(run);
    }
  }

  // ---- the heading scan

  async function generateFromHeadings(): Promise<void> {
    const pdf = host.pdf.peek();
    if (busy.peek() || !pdf || host.currentDocumentId.peek() === null) return;
    const prefs = preferencesSnapshot();
    const run = startRun(pdf);
    const n = host.pageCount.peek();
    batch(() => {
      busy.value = true;
      setStatus('正在扫描页面标题…', { mode: 'bulk_generate', current: 0, total: n });
    });
    // (A short document is read faster by its own handle alone.)
    const copying = openPdfCopies(pdf, n >= SCAN_COPIES_FROM ? scanCopyCount() : 0);
    try {
      // Every page is read: the file is handed to pdf.js whole first, so
      // that its pages are read from memory rather than range by range, and
      // more handles of it read their share of the pages side by side.
      const [, copies] = await Promise.all([readRestOfPdf(pdf), copying]);
      // Each page's heading is found in the PDF worker that reads the page
      // (where it cannot be, here as the page's lines come in), so that the
      // page's thread takes in one small answer a page and no step at the
      // end goes over every page at once.
      const rules: HeadingRuleSet = { rules: prefs.rules, extraKeywords: prefs.extraKeywords, granularity: prefs.granularity };
      const compiled = compileRules(rules.rules, rules.extraKeywords, rules.granularity);
      const headings = new HeadingStartCollector(rules.rules, rules.extraKeywords, rules.granularity);
      // Several pages are asked for ahead of the one being waited for, so
      // that no PDF worker is ever idle while the panel redraws; their
      // results are still taken one page after another.
      const ahead = new PageReadAhead([pdf, ...copies], n, SCAN_PAGES_IN_FLIGHT, (source, page) =>
        readPageHeading(source, page, rules, compiled),
      );
      // A page that cannot be read (a damaged content stream, a page tree
      // that loops back before reaching it) is skipped; the rest are read.
      const skipped: number[] = [];
      // Pages read ahead are taken without a turn of the event loop between
      // them; the loop gives the window a turn once it has run for a slice.
      let sliceStart = performance.now();
      for (let i = 1; i <= n; i++) {
        if (performance.now() - sliceStart > SCAN_SLICE_MS) {
          await nextTask();
          sliceStart = performance.now();
        }
        if (!runValid(run)) return;
        setStatus(`正在扫描页面标题… ${i}/${n}`, { mode: 'bulk_generate', current: i - 1, total: n });
        let heading: HeadingCandidate | null;
        try {
          heading = await ahead.take(i);
        } catch (err) {
          if (!runValid(run)) return;
          console.warn(`heading scan: page ${i} skipped`, err);
          skipped.push(i);
          continue;
        }
        if (!runValid(run)) return;
        headings.addCandidate(i, heading);
      }
      if (!runValid(run)) return;
      const built = buildChapterDrafts(headings.starts, n, 'rule_generated');
      if (!runValid(run)) return;
      const outcome =
        built.length > 0
          ? `已扫描 ${n} 页并生成 ${built.length} 个章节草稿。`
          : '已完成页面扫描，但没有识别到可用章节，请改用书签或手工切章。';
      batch(() => {
        drafts.value = built;
        selectedId.value = built[0]?.id ?? null;
        setStatus(skipped.length > 0 ? `${outcome}${skippedPagesText(skipped)}。` : outcome, {
          mode: 'bulk_generate',
          current: n,
          total: n,
        });
      });
    } catch (err) {
      if (runValid(run)) setStatus(`规则生成失败: ${errorText(err)}`);
    } finally {
      void copying.then((copies) => copies.forEach((c) => void c.loadingTask.destroy().catch(() => {})));
      endRun(run);
    }
  }

  return { captureCurrentPage, generateFromHeadings };
}
