// Editing the chapter drafts of the drafting panel: selecting and jumping to
// a draft, its name and pages, its boundaries at the current page, merging,
// deleting and clearing. Nothing changes while the panel is busy.
import { batch, type ReadonlySignal, type Signal } from '@preact/signals';
import { sortDrafts, type ChapterDraft } from '../../chapters/drafts';
import type { DraftingHost, ScanProgress } from './draftingModel';

export interface DraftEditingContext {
  host: DraftingHost;
  drafts: Signal<ChapterDraft[]>;
  selectedId: Signal<string | null>;
  busy: ReadonlySignal<boolean>;
  activeDraft: ReadonlySignal<ChapterDraft | null>;
  setStatus(text: string | null, next?: ScanProgress | null): void;
}

export function createDraftEditing({ host, drafts, selectedId, busy, activeDraft, setStatus }: DraftEditingContext) {
  function select(id: string): void {
    selectedId.value = id;
  }

  function jumpTo(id: string): void {
    const d = drafts.peek().find((x) => x.id === id);
    if (!d) return;
    selectedId.value = id;
    host.goToPage(d.start_page);
  }

  function setDraftName(id: string, name: string): void {
    if (busy.peek()) return;
    batch(() => {
      drafts.value = drafts.peek().map((d) => (d.id === id ? { ...d, name } : d));
      selectedId.value = id;
    });
  }

  // The field's text as a page: not a number or 0 counts as 1, and the page
  // stays within the document. A fraction is kept for the check to refuse.
  function pageFromField(text: string): number {
    const value = text.trim() === '' ? Number.NaN : Number(text);
    const page = Number.isFinite(value) && value !== 0 ? value : 1;
    return Math.min(Math.max(page, 1), Math.max(host.pageCount.peek(), 1));
  }

  // One page of a draft changed; the list is re-sorted and the draft selected.
  function putDraftPage(id: string, which: 'start' | 'end', page: number): void {
    drafts.value = sortDrafts(
      drafts.peek().map((d) => (d.id !== id ? d : which === 'start' ? { ...d, start_page: page } : { ...d, end_page: page })),
    );
    selectedId.value = id;
  }

  function setDraftPage(id: string, which: 'start' | 'end', text: string): void {
    if (busy.peek()) return;
    batch(() => putDraftPage(id, which, pageFromField(text)));
  }

  function setDraftBoundary(which: 'start' | 'end'): void {
    if (busy.peek()) return;
    const active = activeDraft.peek();
    if (!active) {
      setStatus('请先选中一个章节草稿。');
      return;
    }
    batch(() => {
      putDraftPage(active.id, which, host.currentPage.peek());
      setStatus(which === 'start' ? '已将当前页设为章节起点。' : '已将当前页设为章节终点。');
    });
  }

  // The merged draft reaches to the later of the two ends, so that no page
  // of either draft is lost.
  function mergeWithNext(id: string): void {
    if (busy.peek()) return;
    const sorted = sortDrafts(drafts.peek());
    const i = sorted.findIndex((d) => d.id === id);
    const first = sorted[i];
    const next = sorted[i + 1];
    if (!first || !next) return;
    const merged: ChapterDraft = {
      ...first,
      end_page: Math.max(first.end_page, next.end_page),
      source_meta: first.source_meta ?? next.source_meta ?? null,
    };
    batch(() => {
      drafts.value = sortDrafts(sorted.filter((d) => d !== next).map((d) => (d === first ? merged : d)));
      selectedId.value = merged.id;
      setStatus(`已合并章节 \u201c${merged.name}\u201d 与后续章节。`);
    });
  }

  function deleteDraft(id: string): void {
    if (busy.peek()) return;
    const list = drafts.peek();
    const i = list.findIndex((d) => d.id === id);
    if (i < 0) return;
    const rest = list.filter((d) => d.id !== id);
    batch(() => {
      drafts.value = rest;
      selectedId.value = (rest[i] ?? rest[rest.length - 1])?.id ?? null;
    });
  }

  function clearDrafts(): void {
    if (busy.peek()) return;
    batch(() => {
      drafts.value = [];
      selectedId.value = null;
      setStatus('已清空当前章节草稿。');
    });
  }

  return { select, jumpTo, setDraftName, setDraftPage, setDraftBoundary, mergeWithNext, deleteDraft, clearDrafts };
}
