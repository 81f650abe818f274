// What the browser tests put on the page's window themselves (the app's own
// handle, window.__quillstone, is typed where the page sets it).
export {};

declare global {
  interface Window {
    __busySeen: boolean;
    __draftTexts: string[];
    __draftRowsAtStatus: number | null;
    __draftRowsRemoved: number;
    __exportStates: [string | null, boolean][][];
    __exportObserver: MutationObserver;
    __linkClicks: boolean[];
    __pwned: boolean;
    __pillTexts: string[];
  }
}
