// The drafting panel's state: its signals, what is computed from them, the
// status line and the run token of a capture or scan.
//
// A capture or scan holds a run token; the run stays valid while the token
// is still current, the panel is open and the PDF and document are the ones
// it started with. A newer run, closing the panel and a reset move the
// counter on, and an overtaken run applies nothing.
import { batch, computed, signal } from '@preact/signals';
import { validateChapterDrafts, type ChapterDraft } from '../../chapters/drafts';
import type { OutlineEntry } from '../../chapters/pdfReading';
import { sectionStore } from '../../stores/sectionStore';
import { draftPageCount, type DraftingHost, type DraftPdf, type SaveMode, type ScanProgress } from './draftingModel';

export interface Run {
  token: number;
  pdf: DraftPdf;
  documentId: number | null;
}

export function createDraftingSignals(host: DraftingHost) {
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
  };
}

export type DraftingSignals = ReturnType<typeof createDraftingSignals>;

// The run token and the status line over the panel's signals.
export function createDraftingRuns(host: DraftingHost, { open, busy, status, progress }: DraftingSignals) {
  let runCounter = 0;
  let runToken: number | null = null;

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

  // Whether a capture or scan holds the run token (and so the busy flag).
  const runActive = (): boolean => runToken !== null;

  function setStatus(text: string | null, next: ScanProgress | null = null): void {
    batch(() => {
      status.value = text;
      progress.value = next;
    });
  }

  return { invalidateRun, startRun, runValid, endRun, runActive, setStatus };
}

export type DraftingRuns = ReturnType<typeof createDraftingRuns>;
