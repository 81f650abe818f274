// Saving the drafting panel's drafts as the document's chapters, replacing
// its chapters or added to them.
import { batch } from '@preact/signals';
import { confirmDialog, errorText, showMessage } from '../../api/platform';
import { CommandError } from '../../api/invoke';
import type { ChapterDraft } from '../../chapters/drafts';
import { withWork } from '../../lib/pageWork';
import { sectionStore } from '../../stores/sectionStore';
import { replaceChaptersQuestion, type DraftingHost } from './draftingModel';
import type { DraftingSignals } from './draftingState';

export interface DraftSavingContext {
  host: DraftingHost;
  state: Pick<DraftingSignals, 'open' | 'busy' | 'status' | 'drafts' | 'selectedId' | 'saveMode' | 'validation' | 'chapterCount'>;
  setStatus(text: string | null): void;
}

export function createDraftSaving({ host, state, setStatus }: DraftSavingContext) {
  const { open, busy, status, drafts, selectedId, saveMode, validation, chapterCount } = state;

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

  return { saveDrafts };
}
