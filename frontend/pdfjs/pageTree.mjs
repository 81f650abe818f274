// @ts-check
// Opening a document checks its last page. pdf.js walks the page tree to
// it through every page before it, and in a file read by ranges each page
// is a range read of its own: for a drawing set of 500 pages, 500 small
// round trips before the first page shows. In a page tree whose top node
// counts as many pages as it has kids and whose last kid is a page, that
// kid is the last page, found without reading the pages before it.
// pdf.js's worker builds this in (workerPatches.mjs) with its own Dict, Ref
// and isName.

/** @typedef {import('./worker').WorkerDict} WorkerDict */
/** @typedef {import('./worker').WorkerRef} WorkerRef */

/**
 * @param {new (...args: never[]) => WorkerDict} Dict
 * @param {new (...args: never[]) => WorkerRef} Ref
 * @param {(value: unknown, name: string) => boolean} isName
 */
export function makeLastPageOfFlatTree(Dict, Ref, isName) {
  /**
   * The last page's dictionary and reference, or null where the tree does
   * not show it at once (then the caller walks the tree as pdf.js does).
   * @param {unknown[]} kids the top node's kids
   * @param {unknown} count the top node's page count
   * @param {number} pageIndex the page asked for
   * @param {import('./worker').WorkerXRef} xref
   * @param {import('./worker').WorkerRefCache} pageDictCache the kids read ahead
   * @returns {Promise<[WorkerDict, WorkerRef] | null>}
   */
  return async function lastPageOfFlatTree(kids, count, pageIndex, xref, pageDictCache) {
    if (kids.length !== count || pageIndex !== count - 1) return null;
    const lastRef = kids.at(-1);
    if (!(lastRef instanceof Ref)) return null;
    const lastObj = await (pageDictCache.get(lastRef) || xref.fetchAsync(lastRef));
    if (!(lastObj instanceof Dict)) return null;
    let lastType = lastObj.getRaw('Type');
    if (lastType instanceof Ref) lastType = await xref.fetchAsync(lastType);
    return isName(lastType, 'Page') || !lastObj.has('Kids') ? [lastObj, lastRef] : null;
  };
}
