// The draft list drawn a few new rows at a time: which leading rows of
// a list are drawn, given the rows already in the page.
import { describe, expect, it } from 'vitest';
import { draftRowsToDraw } from '../src/views/preview/draftRows';

const ids = (from: number, to: number): string[] => Array.from({ length: to - from + 1 }, (_, i) => `d${from + i}`);

describe('rows of the draft list drawn now', () => {
  it.each([
    ['an empty list', [], [], 3, 0],
    ['a short new list, whole', ids(1, 3), [], 3, 3],
    ['a long new list, its first rows', ids(1, 10), [], 3, 3],
    ['the next rows after those drawn', ids(1, 10), ids(1, 3), 3, 6],
    ['an edited or shortened list of drawn rows, whole', ['d1', 'd3', 'd4'], ids(1, 4), 3, 3],
    ['one row added among many drawn, with the rest', [...ids(1, 5), 'x', ...ids(6, 40)], ids(1, 40), 3, 41],
    ['a list replaced by another, its first rows', ids(50, 90), ids(1, 40), 3, 3],
    // New rows in the middle beyond the allowance cut the list there, so
    // that no drawn row is shown past a gap.
    ['cut at the first new row beyond the allowance', ['d1', 'a', 'b', 'd2', 'c', 'd3'], ['d1', 'd2', 'd3'], 2, 4],
  ])('%s', (_name, list, drawn, fresh, count) => {
    expect(draftRowsToDraw(list, new Set(drawn), fresh)).toBe(count);
  });
});
