// The chapter drafting panel's state and work: start pages marked by hand,
// bookmarks of one level and the heading scan become chapter drafts, which
// the user edits and saves as the document's chapters. It works on the
// preview's open PDF, current document and current page.
//
// Each concern has a module of its own, put together here: the signals and
// the run token (draftingState.ts), reading headings (draftScan.ts), the
// bookmarks (draftOutline.ts), editing (draftEditing.ts) and saving
// (draftSaving.ts). This module opens, closes and resets the panel and keeps
// unsaved drafts over a reload of the page.
import { batch, effect, untracked } from '@preact/signals';
import { confirmDialog } from '../../api/platform';
import { forgetDrafts, keepDrafts, keptDrafts, restoreDraftsQuestion } from '../../chapters/draftKeeping';
import { projectStore } from '../../stores/projectStore';
import { sectionStore } from '../../stores/sectionStore';
import { createDraftEditing } from './draftEditing';
import { createDraftOutline } from './draftOutline';
import { createDraftSaving } from './draftSaving';
import { createDraftScan } from './draftScan';
import type { DraftingHost } from './draftingModel';
import { createDraftingRuns, createDraftingSignals } from './draftingState';

export { draftPageCount, replaceChaptersQuestion, SCAN_PAGES_IN_FLIGHT } from './draftingModel';
export type { DraftingHost, DraftPdf, ScanProgress, SaveMode } from './draftingModel';

export function createDraftingState(host: DraftingHost) {
  const state = createDraftingSignals(host);
  const { open, ruleDialogOpen, drafts, selectedId, outline, level, saveMode, busy, activeDraft } = state;
  const runs = createDraftingRuns(host, state);
  const { invalidateRun, setStatus } = runs;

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

  // ---- bookmarks

  const bookmarks = createDraftOutline({
    host,
    busy,
    outline,
    level,
    drafts,
    selectedId,
    setStatus,
    runActive: runs.runActive,
  });
  const { loadOutline } = bookmarks;

  // ---- reading headings

  const scanning = createDraftScan({ host, state, runs });

  // ---- editing

  const editing = createDraftEditing({ host, drafts, selectedId, busy, activeDraft, setStatus });

  // ---- saving

  const saving = createDraftSaving({ host, state, setStatus });

  return {
    ...state,
    openDrafting,
    closeDrafting,
    toggleDrafting: (): void => (open.peek() ? closeDrafting() : openDrafting()),
    resetDraftingState,
    watchSaveMode,
    watchKeptDrafts,
    offerKeptDrafts,
    captureCurrentPage: scanning.captureCurrentPage,
    ...bookmarks,
    generateFromHeadings: scanning.generateFromHeadings,
    saveDrafts: saving.saveDrafts,
    ...editing,
  };
}

export type DraftingState = ReturnType<typeof createDraftingState>;
