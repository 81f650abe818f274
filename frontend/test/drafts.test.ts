import { describe, expect, it } from 'vitest';
import {
  buildChapterDrafts,
  dedupeStartPoints,
  sortDrafts,
  validateChapterDrafts,
  type ChapterDraft,
} from '../src/chapters/drafts';

const draft = (start: number, end: number, name = `章节 ${start}`): ChapterDraft => ({
  id: `manual_bookmark:${start}:0`,
  name,
  start_page: start,
  end_page: end,
  section_type: 'unassigned',
  source: 'manual_bookmark',
  source_meta: null,
});

describe('buildChapterDrafts', () => {
  it('turns start points into gapless page ranges to the end of the document', () => {
    const drafts = buildChapterDrafts(
      [
        { page: 5, title: '第二章  技术要求', sourceMeta: '标题模式 / 中文主标题 / 第X章' },
        { page: 1, title: '第一章 总则' },
        { page: 5, title: '重复的起点' },
        { page: 12, title: '   ' },
        { page: 25, title: '超出页数' },
        { page: 0, title: '零页' },
      ],
      20,
      'rule_generated',
    );
    expect(drafts).toEqual([
      {
        id: 'rule_generated:1:0',
        name: '第一章 总则',
        start_page: 1,
        end_page: 4,
        section_type: 'unassigned',
        source: 'rule_generated',
        source_meta: null,
      },
      {
        id: 'rule_generated:5:1',
        name: '第二章 技术要求',
        start_page: 5,
        end_page: 11,
        section_type: 'unassigned',
        source: 'rule_generated',
        source_meta: '标题模式 / 中文主标题 / 第X章',
      },
      {
        id: 'rule_generated:12:2',
        name: '章节 3',
        start_page: 12,
        end_page: 20,
        section_type: 'unassigned',
        source: 'rule_generated',
        source_meta: null,
      },
    ]);
  });

  it('keeps the first point of a page and takes the given section type', () => {
    expect(
      dedupeStartPoints([
        { page: 3, title: 'b' },
        { page: 3, title: 'a' },
        { page: 1, title: 'c' },
      ]).map((p) => p.title),
    ).toEqual(['c', 'b']);
    expect(buildChapterDrafts([{ page: 2, title: '' }], 2, 'pdf_bookmark', 'project_level')[0]).toMatchObject({
      name: '章节 1',
      start_page: 2,
      end_page: 2,
      section_type: 'project_level',
    });
    expect(buildChapterDrafts([], 10, 'pdf_bookmark')).toEqual([]);
  });
});

describe('validateChapterDrafts', () => {
  it.each<[string, ChapterDraft[], number, string | null]>([
    ['no drafts', [], 10, '请先生成章节草稿。'],
    ['an empty name before an overlap', [draft(1, 5, ' \t'), draft(3, 8)], 10, '章节名称不能为空。'],
    ['a start page below 1', [draft(0, 3)], 10, '章节页码无效: 0-3'],
    ['an end before its start', [draft(4, 3)], 10, '章节页码无效: 4-3'],
    ['a fractional start page', [draft(1.5, 3)], 10, '章节页码无效: 1.5-3'],
    ['a fractional end page', [draft(1, 2.25)], 10, '章节页码无效: 1-2.25'],
    ['a page that is not a number', [draft(Number.NaN, 3)], 10, '章节页码无效: NaN-3'],
    ['an end beyond the document', [draft(1, 11)], 10, '章节页码超出当前文档范围: 1-11'],
    ['ranges sharing a page', [draft(5, 9), draft(1, 5)], 10, '章节草稿重叠: 1-5 与 5-9'],
    ['a range inside another', [draft(1, 10), draft(3, 4)], 10, '章节草稿重叠: 1-10 与 3-4'],
    ['page checks before overlaps', [draft(1, 5), draft(5, 12)], 10, '章节页码超出当前文档范围: 5-12'],
    ['neighbours that touch without sharing', [draft(6, 10), draft(1, 5)], 10, null],
    ['a gap between ranges', [draft(1, 2), draft(7, 7)], 10, null],
  ])('%s', (_, drafts, pageCount, message) => {
    expect(validateChapterDrafts(drafts, pageCount)).toBe(message);
  });

  it('sorts by start and then end page, without changing the input', () => {
    const input = [draft(5, 9), draft(1, 4), draft(1, 2)];
    expect(sortDrafts(input).map((d) => [d.start_page, d.end_page])).toEqual([
      [1, 2],
      [1, 4],
      [5, 9],
    ]);
    expect(input[0]!.start_page).toBe(5);
  });
});
