// Rows that arrive one by one, handed on in batches: the first row after a
// quiet spell at once, the rows that follow it together at most once per
// interval (250 ms). A hand-over costs what redrawing the whole list costs,
// so the interval also stretches to keep that work to a small share of the
// time (a twentieth): each row then costs the same however long the list
// has grown.
export interface RowBatch<T> {
  add(row: T): void;
  // Hands on what is waiting now.
  flush(): void;
}

export function createRowBatch<T>(deliver: (rows: T[]) => void, intervalMs = 250, share = 0.05): RowBatch<T> {
  let waiting: T[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last = Number.NEGATIVE_INFINITY;
  // What the last hand-over cost, the redraws it caused included (they run
  // before the next task).
  let cost = 0;

  const cancelTimer = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const flush = (): void => {
    cancelTimer();
    if (waiting.length === 0) return;
    const rows = waiting;
    waiting = [];
    const start = performance.now();
    last = start;
    deliver(rows);
    setTimeout(() => {
      cost = performance.now() - start;
    }, 0);
  };

  return {
    add(row) {
      waiting.push(row);
      if (timer !== null) return;
      const wait = last + Math.max(intervalMs, cost / share) - performance.now();
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    flush,
  };
}
