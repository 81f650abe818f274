// Cutting a path at its start: one "…", then the longest end of the path
// that fits, in whole glyphs.
import { describe, expect, it } from 'vitest';
import { cutPathStart } from '../src/views/source/pathTail';

// A Han glyph is two units wide, everything else one.
const width = (t: string): number => Array.from(t).reduce((w, c) => w + (/\p{Script=Han}/u.test(c) ? 2 : 1), 0);

describe('cutPathStart', () => {
  it.each([
    ['a text that fits stays whole', 'docs/a.pdf', 10, 'docs/a.pdf'],
    ['Latin: the end of the path after one mark', 'home/share/libtasn1.pdf', 14, '…/libtasn1.pdf'],
    ['Han: whole glyphs only, no half glyph at the cut', '标书资料/技术标/规格书.pdf', 16, '…术标/规格书.pdf'],
    ['Han one unit short of a glyph: it is left out', '标书资料/技术标/规格书.pdf', 15, '…标/规格书.pdf'],
    ['a glyph of two code points stays whole', 'a/😀😀b.pdf', 7, '…😀b.pdf'],
    ['not even the last glyph fits: the mark alone', '规格书.pdf', 1, '…'],
    ['no room at all: the mark alone', 'home/a.pdf', -5, '…'],
  ])('%s', (_label, text, room, shown) => {
    const cut = cutPathStart(text, room, width);
    expect(cut).toBe(shown);
    if (cut !== text) expect(text.endsWith(cut.slice(1))).toBe(true);
    if (cut.length > 1) expect(width(cut)).toBeLessThanOrEqual(room);
  });
});
