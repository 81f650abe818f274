// A flag for an action that must not run twice at once: `run` refuses a call
// while the previous one is still running (also for two clicks that arrive
// before the view has drawn its disabled button) and clears the flag when the
// action settles, whatever its outcome.
import { useCallback, useRef, useState } from 'preact/hooks';

export function useBusyAction(): [boolean, (action: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return [busy, run];
}
