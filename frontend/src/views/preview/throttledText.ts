// A text that follows another one at most once every `ms` milliseconds and
// always ends on its latest value. Nothing to show (null), and the first text
// after it, pass at once. Each change that reaches the page costs a repaint
// of the window, which a software-drawn window pays dearly for, so a line
// that changes for every page read is shown at a readable pace instead.
import { effect, signal, type ReadonlySignal } from '@preact/signals';

export interface ThrottledText {
  text: ReadonlySignal<string | null>;
  dispose(): void;
}

export function throttledText(source: ReadonlySignal<string | null>, ms: number): ThrottledText {
  const text = signal(source.peek());
  let shownAt = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = (): void => {
    clearTimeout(timer);
    timer = undefined;
  };
  const show = (value: string | null): void => {
    cancel();
    shownAt = Date.now();
    text.value = value;
  };
  const stop = effect(() => {
    const next = source.value;
    if (next === text.peek()) {
      cancel();
      return;
    }
    const wait = shownAt + ms - Date.now();
    if (next === null || text.peek() === null || wait <= 0) show(next);
    else timer ??= setTimeout(() => show(source.peek()), wait);
  });
  return {
    text,
    dispose: () => {
      cancel();
      stop();
    },
  };
}
