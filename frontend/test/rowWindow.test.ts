// Which rows a band of a windowed list touches, over rows of unequal heights.
import { describe, expect, it } from 'vitest';
import { rowOffsets, rowRange } from '../src/views/source/rowWindow';

describe('rows in a band', () => {
  // Rows of 10, 20, 30, 40 and 50: they start at 0, 10, 30, 60 and 100; the
  // list ends at 150.
  const heights = [10, 20, 30, 40, 50];
  const offsets = rowOffsets(heights.length, (i) => heights[i]!);

  it('places each row after the ones above it', () => {
    expect([...offsets]).toEqual([0, 10, 30, 60, 100, 150]);
    expect([...rowOffsets(0, () => 1)]).toEqual([0]);
  });

  it.each<[string, number, number, [number, number]]>([
    ['the whole list', 0, 150, [0, 5]],
    ['inside one row', 35, 40, [2, 3]],
    ['a row ending at the top is not touched', 30, 61, [2, 4]],
    ['a row starting at the bottom is not touched', 0, 60, [0, 3]],
    ['a band reaching above the list', -500, 5, [0, 1]],
    ['a band reaching below the list', 140, 900, [4, 5]],
    ['a band past the end touches nothing', 200, 300, [5, 5]],
    ['a band above the list touches nothing', -300, -100, [0, 0]],
  ])('%s', (_label, top, bottom, range) => {
    expect(rowRange(offsets, top, bottom)).toEqual(range);
  });

  it('finds the rows of a long list of equal rows', () => {
    const long = rowOffsets(100_000, () => 24);
    expect(rowRange(long, 24 * 50_000 + 5, 24 * 50_010)).toEqual([50_000, 50_010]);
  });
});
