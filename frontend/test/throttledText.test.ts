// The scan's progress line: shown at a limited pace, always ending on the
// latest text, cleared at once.
import { signal } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { throttledText } from '../src/views/preview/throttledText';

describe('throttled progress text', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the first text at once, then the latest one at most every interval', () => {
    const source = signal<string | null>(null);
    const line = throttledText(source, 250);
    source.value = '0 / 300';
    expect(line.text.value).toBe('0 / 300');
    for (let i = 1; i <= 10; i++) {
      vi.advanceTimersByTime(20);
      source.value = `${i} / 300`;
    }
    expect(line.text.value).toBe('0 / 300');
    vi.advanceTimersByTime(50);
    expect(line.text.value).toBe('10 / 300');
    // A stalled run still ends on its latest text.
    source.value = '11 / 300';
    expect(line.text.value).toBe('10 / 300');
    vi.advanceTimersByTime(250);
    expect(line.text.value).toBe('11 / 300');
    // After a quiet interval a change shows at once.
    vi.advanceTimersByTime(1000);
    source.value = '12 / 300';
    expect(line.text.value).toBe('12 / 300');
    line.dispose();
  });

  it('clears at once and drops a pending text; after dispose it no longer follows', () => {
    const source = signal<string | null>('0 / 5');
    const line = throttledText(source, 250);
    source.value = '1 / 5';
    source.value = null;
    expect(line.text.value).toBeNull();
    vi.advanceTimersByTime(500);
    expect(line.text.value).toBeNull();
    source.value = '0 / 3';
    expect(line.text.value).toBe('0 / 3');
    line.dispose();
    source.value = '1 / 3';
    vi.advanceTimersByTime(500);
    expect(line.text.value).toBe('0 / 3');
  });
});
