// The window's side of the heading scan run in a process of its own: the
// pages' results come in batches in any order and are taken in page order;
// the end of the process, a crash or an error ends the scan rather than
// skipping its pages.
import { describe, expect, it } from 'vitest';
import type { HeadingCandidate } from '../src/chapters/headings';
import { ScanEnded, takePagesInOrder } from '../src/chapters/headingScan';
import { RemoteHeadings, SCAN_CRASHED_TEXT } from '../src/pdf/scanProcess';

const heading = (page: number, text: string): HeadingCandidate =>
  ({ page, text, lineIndex: 0, score: 100, sourceRuleId: 'r', sourceRuleName: 'r', usedTopFallback: false }) as HeadingCandidate;

// Takes `n` pages from `remote` while `feed` sends it events; what was taken.
async function takeAll(remote: RemoteHeadings, n: number, feed: () => Promise<void>) {
  const taken: [number, string | null][] = [];
  const skipped: [number, string][] = [];
  const scan = takePagesInOrder(
    n,
    (p) => remote.take(p),
    {
      reading: () => {},
      page: (p, h) => taken.push([p, h?.text ?? null]),
      skipped: (p, err) => skipped.push([p, (err as Error).message]),
    },
    () => true,
    30,
  );
  await feed();
  return {
    result: await scan.then(
      (v) => v,
      (err: unknown) => err,
    ),
    taken,
    skipped,
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('the scan process results', () => {
  it('are taken in page order whether they come before or after they are waited for, skipped pages named', async () => {
    const remote = new RemoteHeadings();
    const { result, taken, skipped } = await takeAll(remote, 5, async () => {
      remote.receive({
        kind: 'pages',
        pages: [
          [3, null],
          [4, null, '第 4 页无法读取'],
        ],
      });
      await tick();
      remote.receive({
        kind: 'pages',
        pages: [
          [1, heading(1, '第一章 总则')],
          [2, null],
        ],
      });
      await tick();
      remote.receive({ kind: 'pages', pages: [[5, heading(5, '第二章 技术')]] });
      remote.receive({ kind: 'done' });
    });
    expect(result).toBe(true);
    expect(taken).toEqual([
      [1, '第一章 总则'],
      [2, null],
      [3, null],
      [5, '第二章 技术'],
    ]);
    expect(skipped).toEqual([[4, '第 4 页无法读取']]);
  });

  it.each([
    ['a crash of the process', { kind: 'crashed' } as const, SCAN_CRASHED_TEXT],
    ['an error of the scan page', { kind: 'error', message: '文件在读取期间已被修改' } as const, '文件在读取期间已被修改'],
    ['an end before every page came', { kind: 'done' } as const, '扫描没有返回全部页面'],
  ])('end the whole scan on %s, the pages before it taken', async (_, event, text) => {
    const remote = new RemoteHeadings();
    const { result, taken, skipped } = await takeAll(remote, 4, async () => {
      remote.receive({
        kind: 'pages',
        pages: [
          [1, null],
          [2, heading(2, '第一章')],
        ],
      });
      await tick();
      remote.receive(event);
    });
    expect(result).toBeInstanceOf(ScanEnded);
    expect((result as Error).message).toBe(text);
    expect(taken).toEqual([
      [1, null],
      [2, '第一章'],
    ]);
    expect(skipped).toEqual([]);
  });
});
