// Types of damagedPdf.mjs.
export interface DamagedPdfSpec {
  // The lines of each page, top first (Latin text).
  pages: string[][];
  // 1-based pages whose content stream is damaged Flate data.
  badFlate?: number[];
  // The 1-based page from which a loop back to the page tree's root cuts the tree.
  loopFrom?: number | null;
}

export declare function damagedPdf(spec: DamagedPdfSpec): Uint8Array;
