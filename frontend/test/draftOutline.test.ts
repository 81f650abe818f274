// The drafting panel's bookmarks: the outline read when the panel opens and
// one level of it made into drafts.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutlineNode } from '../src/chapters/pdfReading';
import { UNKNOWN_FAILURE_TEXT } from '../src/text/failureTexts';
import { blank, setup, ranges, settle, resetDrafting } from './support/draftingFixtures';

vi.mock('../src/api/invoke', async () => (await import('./support/draftingMocks')).invokeModule());
vi.mock('../src/pdf/pdfjs', async () => (await import('./support/draftingMocks')).pdfjsModule());

beforeEach(resetDrafting);

describe('bookmarks', () => {
  const node = (title: string, page: number, items: OutlineNode[] = []): OutlineNode => ({
    title,
    dest: [page - 1, { name: 'Fit' }],
    items,
  });

  it('reads the outline when the panel opens and turns one level into drafts', async () => {
    const outline = [node('总则', 1, [node('目的', 2), node('依据', 7)]), node('范围', 5, [node('边界', 7)]), node('附录', 9)];
    const { d } = await setup(blank(12), outline);
    await settle();
    expect(d.outline.value).toHaveLength(6);
    expect(d.level.value).toBe('1');
    expect(d.busy.value).toBe(false);
    d.importOutlineLevel();
    expect(ranges(d)).toEqual([
      [1, 4, '总则', 'pdf_bookmark'],
      [5, 8, '范围', 'pdf_bookmark'],
      [9, 12, '附录', 'pdf_bookmark'],
    ]);
    expect(d.status.value).toBe('已生成 3 个章节草稿。');
    d.level.value = '2';
    d.importOutlineLevel();
    // Two level-2 bookmarks on page 7: the first in outline order names the draft.
    expect(ranges(d)).toEqual([
      [2, 6, '目的', 'pdf_bookmark'],
      [7, 12, '依据', 'pdf_bookmark'],
    ]);
    d.level.value = '3';
    d.importOutlineLevel();
    expect(d.drafts.value).toEqual([]);
    expect(d.status.value).toBe('所选层级没有可生成的章节。');
  });

  it('reports an empty outline and a failing read', async () => {
    const { d, pdf } = await setup(blank(3));
    await d.loadOutline(false);
    expect(d.status.value).toBe('未检测到可导入的 PDF 书签。');
    pdf.getOutline = async () => {
      throw new Error('bad outline');
    };
    await d.loadOutline(false);
    // pdf.js's English is not shown; the page words it.
    expect(d.status.value).toBe(`读取书签失败: ${UNKNOWN_FAILURE_TEXT}`);
    expect(d.busy.value).toBe(false);
  });
});
