// The chapter drafting panel's state as the preview holds it: the preview
// shows the panel beside the reader while it is open and a PDF is open,
// resets it with every load, and hands it the page keys. The panel's own
// work (captures, scans, drafts, saving) fills in the actions.
import { signal, type Signal } from '@preact/signals';

export interface DraftingState {
  open: Signal<boolean>;
  // While the heading-rule dialog is open the preview's keys do nothing.
  ruleDialogOpen: Signal<boolean>;
  draftCount: Signal<number>;
  openDrafting(): void;
  closeDrafting(): void;
  toggleDrafting(): void;
  resetDraftingState(): void;
  captureCurrentPage(): void;
  saveDrafts(): void;
}

export function createDraftingState(): DraftingState {
  const open = signal(false);
  const ruleDialogOpen = signal(false);
  const draftCount = signal(0);
  const state: DraftingState = {
    open,
    ruleDialogOpen,
    draftCount,
    openDrafting: () => {
      open.value = true;
    },
    closeDrafting: () => {
      open.value = false;
    },
    toggleDrafting: () => (open.peek() ? state.closeDrafting() : state.openDrafting()),
    resetDraftingState: () => {
      open.value = false;
      ruleDialogOpen.value = false;
      draftCount.value = 0;
    },
    captureCurrentPage: () => {},
    saveDrafts: () => {},
  };
  return state;
}
