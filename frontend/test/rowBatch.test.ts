// Rows handed on in batches: at once after a quiet spell, then at most every
// 250 ms, the interval stretched while a hand-over is costly.
import { afterEach, expect, it, vi } from 'vitest';
import { createRowBatch } from '../src/stores/rowBatch';

afterEach(() => vi.useRealTimers());

it('hands on every row once and in order, at most every 250 ms, less often after a costly hand-over', () => {
  vi.useFakeTimers();
  const got: number[][] = [];
  // How long the next hand-over keeps the page busy (the list's redraw).
  let busy = 0;
  const batch = createRowBatch<number>((rows) => {
    got.push(rows);
    vi.advanceTimersByTime(busy);
  });
  batch.add(1);
  expect(got).toEqual([[1]]);
  batch.add(2);
  batch.add(3);
  vi.advanceTimersByTime(249);
  expect(got).toEqual([[1]]);
  vi.advanceTimersByTime(1);
  expect(got).toEqual([[1], [2, 3]]);

  // A hand-over of 100 ms: the next one waits twenty times as long.
  busy = 100;
  batch.add(4);
  vi.advanceTimersByTime(250);
  expect(got).toEqual([[1], [2, 3], [4]]);
  busy = 0;
  batch.add(5);
  vi.advanceTimersByTime(1899);
  expect(got).toHaveLength(3);
  vi.advanceTimersByTime(1);
  expect(got.at(-1)).toEqual([5]);
  // Cheap again: back to 250 ms.
  batch.add(6);
  vi.advanceTimersByTime(250);
  expect(got.at(-1)).toEqual([6]);

  // flush hands on what waits, and nothing twice.
  batch.add(7);
  batch.add(8);
  batch.flush();
  batch.flush();
  vi.advanceTimersByTime(5000);
  expect(got.flat()).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
});
