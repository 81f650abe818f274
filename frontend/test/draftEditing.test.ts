// Editing the drafting panel's drafts: merging, deleting, names and pages
// and the boundaries at the current page.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { calls } from './support/draftingMocks';
import { manualDraft, blank, setup, resetDrafting } from './support/draftingFixtures';

vi.mock('../src/api/invoke', async () => (await import('./support/draftingMocks')).invokeModule());
vi.mock('../src/pdf/pdfjs', async () => (await import('./support/draftingMocks')).pdfjsModule());

beforeEach(resetDrafting);

describe('editing drafts', () => {
  const three = async () => {
    const s = await setup(blank(30));
    s.d.drafts.value = [
      manualDraft('a', 'A', 1, 10),
      {
        id: 'b',
        name: 'B',
        start_page: 5,
        end_page: 8,
        section_type: 'unassigned',
        source: 'manual_bookmark',
        source_meta: 'from b',
      },
      manualDraft('c', 'C', 20, 30),
    ];
    return s;
  };

  it('merging keeps the later end page so that no page is lost', async () => {
    const { d } = await three();
    d.mergeWithNext('a');
    expect(d.drafts.value.map((x) => [x.id, x.start_page, x.end_page, x.source_meta])).toEqual([
      ['a', 1, 10, 'from b'],
      ['c', 20, 30, null],
    ]);
    expect(d.status.value).toBe('已合并章节 \u201cA\u201d 与后续章节。');
    d.mergeWithNext('c');
    expect(d.drafts.value).toHaveLength(2);
  });

  it('deleting selects the draft that now stands there, or the new last one', async () => {
    const { d } = await three();
    d.deleteDraft('b');
    expect(d.selectedId.value).toBe('c');
    d.deleteDraft('c');
    expect(d.selectedId.value).toBe('a');
    d.deleteDraft('a');
    expect(d.selectedId.value).toBeNull();
  });

  it.each([
    ['0', 1],
    ['abc', 1],
    ['', 1],
    ['99', 30],
    ['-4', 1],
    ['12', 12],
    ['2.5', 2.5],
  ])('a page field set to %j gives %d', async (text, page) => {
    const { d } = await three();
    d.setDraftPage('c', 'start', text);
    expect(d.drafts.value.find((x) => x.id === 'c')!.start_page).toBe(page);
    expect(d.drafts.value.map((x) => x.start_page)).toEqual([...d.drafts.value.map((x) => x.start_page)].sort((a, b) => a - b));
  });

  it('a fractional page is refused by the check before anything is sent', async () => {
    const { d } = await setup(blank(10));
    d.drafts.value = [manualDraft('a', 'A', 1, 10)];
    d.setDraftPage('a', 'end', '4.5');
    expect(d.validation.value).toBe('章节页码无效: 1-4.5');
    await d.saveDrafts();
    expect(calls.filter((c) => c.cmd === 'save_section_drafts')).toEqual([]);
  });

  it('sets the active draft boundary to the current page', async () => {
    const { d, host } = await three();
    d.setDraftBoundary('end');
    expect(d.activeDraft.value?.id).toBe('a');
    expect(d.drafts.value[0]!.end_page).toBe(1);
    host.currentPage.value = 25;
    d.select('c');
    d.setDraftBoundary('start');
    expect(d.drafts.value.find((x) => x.id === 'c')!.start_page).toBe(25);
    expect(d.status.value).toBe('已将当前页设为章节起点。');
    d.clearDrafts();
    d.setDraftBoundary('start');
    expect(d.status.value).toBe('请先选中一个章节草稿。');
  });
});
