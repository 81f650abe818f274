// Cutting a path at its start so that its end (the folder and the file
// name) fits a given width: one "…" and then whole glyphs of the path's end.

export const CUT_MARK = '…';

const segmenter =
  typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

// The glyphs of a text as the reader sees them (a letter with its marks, a
// pair of surrogates and emoji sequences stay whole).
export function glyphs(text: string): string[] {
  if (segmenter) return Array.from(segmenter.segment(text), (s) => s.segment);
  return Array.from(text);
}

// The whole text when it fits `room`, otherwise "…" followed by the longest
// end of the text that fits with it ("…" alone when not even the last glyph
// does). `width` measures a text in the same unit as `room`.
export function cutPathStart(text: string, room: number, width: (t: string) => number): string {
  if (width(text) <= room) return text;
  const parts = glyphs(text);
  let lo = 0; // a tail of lo glyphs fits
  let hi = parts.length - 1; // the longest tail worth trying
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (width(CUT_MARK + parts.slice(parts.length - mid).join('')) <= room) lo = mid;
    else hi = mid - 1;
  }
  return CUT_MARK + parts.slice(parts.length - lo).join('');
}

let canvas: HTMLCanvasElement | null = null;

// A measure of texts in the font an element is drawn with.
export function textMeasure(el: Element): (t: string) => number {
  canvas ??= document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  if (!ctx) return (t) => t.length * 100;
  const s = getComputedStyle(el);
  ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  return (t) => ctx.measureText(t).width;
}
