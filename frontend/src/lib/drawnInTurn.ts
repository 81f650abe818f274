// Parts of a view drawn one after the other at its first showing: the count
// of parts drawn rises by one in a task of its own once the previous part
// has been drawn (an effect runs after the browser has painted), from 0 to
// `parts`, while `active`; reached, it stays. The first use of each font
// size and weight costs its fonts' lookup in the window's web view, so a
// view drawn whole in one go makes one long task.
import { useEffect, useState } from 'preact/hooks';

export function useDrawnInTurn(parts: number, active = true): number {
  const [drawn, setDrawn] = useState(0);
  useEffect(() => {
    if (!active || drawn >= parts) return;
    const next = setTimeout(() => setDrawn((n) => n + 1), 0);
    return () => clearTimeout(next);
  }, [active, drawn, parts]);
  return drawn;
}
