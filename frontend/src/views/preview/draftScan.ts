// The drafting panel's reading of page headings: a start page marked by hand
// named after its heading, and the heading scan of every page made into
// chapter drafts. Each holds a run token (draftingState.ts) and applies
// nothing once overtaken.
import { batch } from '@preact/signals';
import { errorText } from '../../api/platform';
import { buildChapterDrafts, sortDrafts } from '../../chapters/drafts';
import { HeadingStartCollector, type ChapterStartPoint, type HeadingRuleSet } from '../../chapters/headings';
import { openScanReading, takePagesInOrder, type ScanReading } from '../../chapters/headingScan';
import { readPageLines } from '../../chapters/pdfReading';
import { pdfSourcePath } from '../../pdf/pdfjs';
import { scanProcessAvailable, startScanProcess } from '../../pdf/scanProcess';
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
    const copies = n >= SCAN_COPIES_FROM ? scanCopyCount() : 0;
    const rules: HeadingRuleSet = { rules: prefs.rules, extraKeywords: prefs.extraKeywords, granularity: prefs.granularity };
    let reading: ScanReading | null = null;
    try {
      // In the window the pages are read in a web process of its own (the
      // scan's memory never joins the window's); elsewhere here.
      const path = pdfSourcePath(pdf);
      reading =
        path !== null && scanProcessAvailable()
          ? await startScanProcess({
              path,
              pageCount: n,
              rules,
              copies,
              inFlight: SCAN_PAGES_IN_FLIGHT,
              sliceMs: SCAN_SLICE_MS,
            })
          : await openScanReading(pdf, n, rules, copies, SCAN_PAGES_IN_FLIGHT);
      if (!runValid(run)) return;
      const headings = new HeadingStartCollector(rules.rules, rules.extraKeywords, rules.granularity);
      const skipped: number[] = [];
      const completed = await takePagesInOrder(
        n,
        reading.take,
        {
          reading: (i) => setStatus(`正在扫描页面标题… ${i}/${n}`, { mode: 'bulk_generate', current: i - 1, total: n }),
          page: (i, heading) => headings.addCandidate(i, heading),
          skipped: (i, err) => {
            console.warn(`heading scan: page ${i} skipped`, err);
            skipped.push(i);
          },
        },
        () => runValid(run),
        SCAN_SLICE_MS,
      );
      if (!completed) return;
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
      reading?.close();
      endRun(run);
    }
  }

  return { captureCurrentPage, generateFromHeadings };
}
