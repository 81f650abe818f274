// The page's work that closing the window would cut short: an export, an
// import, a save of chapter drafts. The window is told the name of the
// first one running (or null when none runs) at each change, and asks
// before it closes while one runs; outside the window nobody listens.
interface WorkListener {
  postMessage(name: string | null): unknown;
}

const running: string[] = [];

function listener(): WorkListener | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.webkit?.messageHandlers?.work as WorkListener | undefined;
}

function tell(): void {
  try {
    void listener()?.postMessage(running[0] ?? null);
  } catch {
    /* a window without the listener asks nothing */
  }
}

// Marks `name` as running until the function returned is called (once).
export function beginWork(name: string): () => void {
  running.push(name);
  tell();
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    running.splice(running.indexOf(name), 1);
    tell();
  };
}

// Runs `work` marked as `name`, whatever its outcome.
export async function withWork<T>(name: string, work: () => Promise<T>): Promise<T> {
  const end = beginWork(name);
  try {
    return await work();
  } finally {
    end();
  }
}

export const runningWork = (): readonly string[] => running;
