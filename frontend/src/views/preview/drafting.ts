// The chapter drafting panel's state and work: start pages marked by hand,
// bookmarks of one level and the heading scan become chapter drafts, which
// the user edits and saves as the document's chapters. It works on the
// preview's open PDF, current document and current page.
//
// A capture or scan holds a run token; the run stays valid while the token
// is still current, the panel is open and the PDF and document are the ones
// it started with. A newer run, closing the panel and a reset move the
// counter on, and an overtaken run applies nothing.
import { batch, computed, effect, signal, untracked } from '@preact/signals';
import { confirmDialog, errorText, showMessage } from '../../api/platform';
import { CommandError } from '../../api/invoke';
import { buildChapterDrafts, sortDrafts, validateChapterDrafts, type ChapterDraft } from '../../chapters/drafts';
import { forgetDrafts, keepDrafts, keptDrafts, restoreDraftsQuestion } from '../../chapters/draftKeeping';
import { withWork } from '../../lib/pageWork';
import { projectStore } from '../../stores/projectStore';
import { collectHeadingStarts, type ChapterStartPoint, type TextLine } from '../../chapters/headings';
import { PageReadAhead, readPageLines, type OutlineEntry } from '../../chapters/pdfReading';
import { openPdfCopies, readRestOfPdf } from '../../pdf/pdfjs';
import { sectionStore } from '../../stores/sectionStore';
import { createDraftEditing } from './draftEditing';
import { createDraftOutline } from './draftOutline';
import type { DraftingHost, DraftPdf, ScanProgress, SaveMode } from './draftingModel';
import {
  captureNaming,
  draftPageCount,
  preferencesSnapshot,
  replaceChaptersQuestion,
  SCAN_COPIES_FROM,
  SCAN_PAGES_IN_FLIGHT,
  scanCopyCount,
  skippedPagesText,
  type CaptureNaming,
} from './draftingModel';

export { draftPageCount, replaceChaptersQuestion, SCAN_PAGES_IN_FLIGHT } from './draftingModel';
export type { DraftingHost, DraftPdf, ScanProgress, SaveMode } from './draftingModel';

interface Run {
  token: number;
  pdf: DraftPdf;
  documentId: number | null;
}

export function createDraftingState(host: DraftingHost) {
  const open = signal(false);
  const ruleDialogOpen = signal(false);
  const drafts = signal<ChapterDraft[]>([]);
  const selectedId = signal<string | null>(null);
  const outline = signal<OutlineEntry[]>([]);
  const level = signal('1');
  const saveMode = signal<SaveMode>('replace');
  const busy = signal(false);
  const status = signal<string | null>(null);
  const progress = signal<ScanProgress | null>(null);

  let runCounter = 0;
  let runToken: number | null = null;

  const draftCount = computed(() => drafts.value.length);

  const draftAtCurrentPage = computed<ChapterDraft | null>(() => {
    const page = host.currentPage.value;
    return drafts.value.find((d) => d.start_page <= page && page <= d.end_page) ?? null;
  });

  const activeDraft = computed<ChapterDraft | null>(
    () => drafts.value.find((d) => d.id === selectedId.value) ?? draftAtCurrentPage.value ?? drafts.value[0] ?? null,
  );

  const summary = computed(() => {
    const list = drafts.value;
    if (list.length === 0) return '尚未建立草稿';
    const pages = list.reduce((sum, d) => sum + draftPageCount(d), 0);
    return `${list.length} 节 · 覆盖 ${pages}/${host.pageCount.value} 页`;
  });

  const validation = computed(() => (drafts.value.length > 0 ? validateChapterDrafts(drafts.value, host.pageCount.value) : null));

  const scanText = computed(() => {
    const p = progress.value;
    return busy.value && p?.mode === 'bulk_generate' ? `正在扫描 ${p.current} / ${p.total} 页` : null;
  });

  const chapterCount = computed(() => {
    const id = host.currentDocumentId.value;
    return id === null ? 0 : sectionStore.sections.value.filter((s) => s.source_document_id === id).length;
  });

  // ---- runs

  function invalidateRun(): void {
    runCounter += 1;
    runToken = null;
  }

  function startRun(pdf: DraftPdf): Run {
    runCounter += 1;
    runToken = runCounter;
    return { token: runCounter, pdf, documentId: host.currentDocumentId.peek() };
  }

  const runValid = (run: Run): boolean =>
    runToken === run.token && open.peek() && host.pdf.peek() === run.pdf && host.currentDocumentId.peek() === run.documentId;

  function endRun(run: Run): void {
    if (runToken !== run.token) return;
    runToken = null;
    busy.value = false;
  }

  function setStatus(text: string | null, next: ScanProgress | null = null): void {
    batch(() => {
      status.value = text;
      progress.value = next;
    });
  }

  function applySaveModePreset(): void {
    const id = host.currentDocumentId.peek();
    const has = id !== null && sectionStore.sections.peek().some((s) => s.source_document_id === id);
    saveMode.value = id === null || has ? 'replace' : 'append';
  }

  // ---- lifecycle

  function openDrafting(): void {
    batch(() => {
      open.value = true;
      setStatus(null);
    });
    if (host.pdf.peek() && !busy.peek() && outline.peek().length === 0) void loadOutline(true);
  }

  function closeDrafting(): void {
    invalidateRun();
    batch(() => {
      open.value = false;
      busy.value = false;
      setStatus(null);
    });
  }

  function resetDraftingState(): void {
    invalidateRun();
    batch(() => {
      open.value = false;
      outline.value = [];
      level.value = '1';
      drafts.value = [];
      ruleDialogOpen.value = false;
      busy.value = false;
      setStatus(null);
      selectedId.value = null;
      applySaveModePreset();
    });
  }

  // Another document, or a change of the project's chapters, presets the mode.
  function watchSaveMode(): () => void {
    return effect(() => {
      host.currentDocumentId.value;
      sectionStore.sections.value;
      untracked(applySaveModePreset);
    });
  }

  // ---- unsaved drafts kept in the page's session storage

  // The document whose drafts are kept, forgotten when its list empties
  // (saved, cleared, discarded with the document).
  let keptFor: { projectId: number; documentId: number } | null = null;

  function watchKeptDrafts(): () => void {
    return effect(() => {
      const list = drafts.value;
      untracked(() => {
        if (list.length === 0) {
          if (keptFor) forgetDrafts(keptFor.projectId, keptFor.documentId);
          keptFor = null;
          return;
        }
        const documentId = host.currentDocumentId.peek();
        const projectId = projectStore.currentProject.peek()?.id ?? null;
        if (documentId === null || projectId === null) return;
        keptFor = { projectId, documentId };
        keepDrafts(projectId, documentId, list);
      });
    });
  }

  // Called once the open document's PDF is open: drafts kept for it (left by
  // a page that was loaded again) are offered back; a no forgets them.
  async function offerKeptDrafts(): Promise<void> {
    const documentId = host.currentDocumentId.peek();
    const projectId = projectStore.currentProject.peek()?.id ?? null;
    const pdf = host.pdf.peek();
    if (documentId === null || projectId === null || !pdf || drafts.peek().length > 0) return;
    const kept = keptDrafts(projectId, documentId);
    if (!kept) return;
    const yes = await confirmDialog(restoreDraftsQuestion(kept.length));
    // Another document or drafts of its own meanwhile: the kept ones wait.
    if (host.currentDocumentId.peek() !== documentId || host.pdf.peek() !== pdf || drafts.peek().length > 0) return;
    if (!yes) {
      forgetDrafts(projectId, documentId);
      return;
    }
    batch(() => {
      drafts.value = kept;
      selectedId.value = kept[0]?.id ?? null;
      open.value = true;
    });
    // The bookmarks are read as an opening reads them, before the panel
    // says what was restored.
    if (!busy.peek() && outline.peek().length === 0) await loadOutline(true);
    if (drafts.peek() === kept && open.peek()) setStatus(`已恢复 ${kept.length} 个未保存的章节草稿。`);
  }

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

  // ---- bookmarks

  const bookmarks = createDraftOutline({
    host,
    busy,
    outline,
    level,
    drafts,
    selectedId,
    setStatus,
    runActive: () => runToken !== null,
  });
  const { loadOutline } = bookmarks;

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
      // Several pages are asked for ahead of the one being waited for, so
      // that no PDF worker is ever idle while the panel redraws; their
      // results are still taken one page after another.
      const ahead = new PageReadAhead([pdf, ...copies], n, SCAN_PAGES_IN_FLIGHT);
      const pages: { page: number; lines: TextLine[] }[] = [];
      // A page that cannot be read (a damaged content stream, a page tree
      // that loops back before reaching it) is skipped; the rest are read.
      const skipped: number[] = [];
      for (let i = 1; i <= n; i++) {
        if (!runValid(run)) return;
        setStatus(`正在扫描页面标题… ${i}/${n}`, { mode: 'bulk_generate', current: i - 1, total: n });
        let lines: TextLine[];
        try {
          lines = await ahead.take(i);
        } catch (err) {
          if (!runValid(run)) return;
          console.warn(`heading scan: page ${i} skipped`, err);
          skipped.push(i);
          continue;
        }
        if (!runValid(run)) return;
        pages.push({ page: i, lines });
      }
      if (!runValid(run)) return;
      const starts = collectHeadingStarts(pages, prefs.rules, prefs.extraKeywords, prefs.granularity);
      const built = buildChapterDrafts(starts, n, 'rule_generated');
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

  // ---- editing

  const editing = createDraftEditing({ host, drafts, selectedId, busy, activeDraft, setStatus });

  // ---- saving

  // A replace that would delete the document's chapters (with their
  // classification and package items) asks first; a no leaves everything as
  // it was. The panel stays busy while the question is open.
  async function confirmReplace(documentId: number, list: ChapterDraft[]): Promise<boolean> {
    const existing = chapterCount.peek();
    if (saveMode.peek() !== 'replace' || existing === 0) return true;
    busy.value = true;
    let yes = false;
    try {
      yes = await confirmDialog(replaceChaptersQuestion(existing));
    } finally {
      busy.value = false;
    }
    // Answered for this document and these drafts only.
    return yes && host.currentDocumentId.peek() === documentId && drafts.peek() === list;
  }

  async function saveDrafts(): Promise<void> {
    const documentId = host.currentDocumentId.peek();
    const list = drafts.peek();
    if (busy.peek() || documentId === null || list.length === 0 || validation.peek() !== null) return;
    if (!(await confirmReplace(documentId, list))) return;
    // The save's own texts stand without the progress of an earlier run.
    batch(() => {
      busy.value = true;
      setStatus('正在保存章节草稿…');
    });
    try {
      await withWork('保存章节草稿', () => sectionStore.saveSectionDrafts(documentId, list, saveMode.peek()));
      await host.reloadComputedPackages();
      batch(() => {
        drafts.value = [];
        selectedId.value = null;
        status.value = '章节草稿已保存。';
        open.value = false;
      });
    } catch (err) {
      const text = errorText(err);
      showMessage(err instanceof CommandError || typeof err === 'string' ? text : `保存章节草稿失败: ${text}`, 'error');
      status.value = `保存失败: ${text}`;
    } finally {
      busy.value = false;
    }
  }

  return {
    open,
    ruleDialogOpen,
    drafts,
    selectedId,
    outline,
    level,
    saveMode,
    busy,
    status,
    progress,
    draftCount,
    activeDraft,
    draftAtCurrentPage,
    summary,
    validation,
    scanText,
    chapterCount,
    openDrafting,
    closeDrafting,
    toggleDrafting: (): void => (open.peek() ? closeDrafting() : openDrafting()),
    resetDraftingState,
    watchSaveMode,
    watchKeptDrafts,
    offerKeptDrafts,
    captureCurrentPage,
    ...bookmarks,
    generateFromHeadings,
    saveDrafts,
    ...editing,
  };
}

export type DraftingState = ReturnType<typeof createDraftingState>;
