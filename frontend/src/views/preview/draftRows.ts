// How much of the draft list is drawn in one go. A row costs the window its
// style, layout and paint (a name field, two page fields and buttons), so a
// scan's few hundred new drafts drawn at once would hold the page's thread
// for a long task; the list's rows already drawn stay, and new ones are
// added ten a frame, in list order.
export const DRAFT_ROWS_A_FRAME = 10;

// The number of leading rows of `ids` to draw now: every row already drawn,
// and up to `fresh` rows not drawn before; the list is cut before the first
// row beyond those, so that it never shows a gap.
export function draftRowsToDraw(ids: readonly string[], drawn: ReadonlySet<string>, fresh: number): number {
  let left = fresh;
  for (let i = 0; i < ids.length; i++) {
    if (drawn.has(ids[i]!)) continue;
    if (left === 0) return i;
    left -= 1;
  }
  return ids.length;
}
