// Rows that arrive one by one, handed on in batches: the first row after a
// quiet spell at once, the rows that follow it together at most once per
// interval. Each hand-over costs the same whatever the number of rows in it,
// so a long run of rows pays for a few hand-overs instead of one per row.
export interface RowBatch<T> {
  add(row: T): void;
  // Hands on what is waiting now.
  flush(): void;
  // Forgets what is waiting.
  drop(): void;
}

export function createRowBatch<T>(deliver: (rows: T[]) => void, intervalMs = 250): RowBatch<T> {
  let waiting: T[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last = Number.NEGATIVE_INFINITY;

  const cancelTimer = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const flush = (): void => {
    cancelTimer();
    if (waiting.length === 0) return;
    const rows = waiting;
    waiting = [];
    last = performance.now();
    deliver(rows);
  };

  return {
    add(row) {
      waiting.push(row);
      if (timer !== null) return;
      const wait = last + intervalMs - performance.now();
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    flush,
    drop() {
      cancelTimer();
      waiting = [];
    },
  };
}
