// Heading detection and bookmark reading on real PDF files, made with pdf-lib
// and read with pdf.js as the front end reads them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildChapterDrafts } from '../src/chapters/drafts';
import { collectHeadingStarts, defaultHeadingRules, type TextLine } from '../src/chapters/headings';
import { readPageLines, readPdfOutline, resolveOutlineDestination, type PdfSource } from '../src/chapters/pdfReading';
import { makePdf, openPdfInNode, type Run } from './support/pdfFixtures';

type Doc = Awaited<ReturnType<typeof openPdfInNode>>;

const header: Run = { text: '华东数据中心二期 技术规范书', y: 812, size: 9, cjk: true };
const heading = (text: string, cjk = true): Run => ({ text, y: 760, size: 18, cjk });
const body = (text: string): Run => ({ text, y: 720, size: 11, cjk: true });

// Twelve pages: a cover, three chapters, a section, a numbered item made of
// two runs on one baseline, and an appendix heading repeated on every page of
// the appendix.
const tenderPages: Run[][] = [
  [{ text: '招标文件', y: 600, size: 28, cjk: true }],
  [header, heading('第一章 总则'), body('本章说明项目概况。')],
  [header, body('正文内容。')],
  [header, body('正文内容。')],
  [header, heading('第二章 技术要求'), body('技术要求如下。')],
  [header, heading('第一节 供配电系统'), body('正文内容。')],
  [
    header,
    { text: '1.2', x: 72, y: 760, size: 14 },
    { text: '电气设备选型', x: 100, y: 760, size: 14, cjk: true },
    body('正文内容。'),
  ],
  [header, body('正文内容。')],
  [header, heading('第三章 商务条款'), body('正文内容。')],
  [header, heading('Appendix A: Forms', false), body('附表一。')],
  [header, heading('Appendix A: Forms', false), body('附表二。')],
  [header, heading('Appendix A: Forms', false), body('附表三。')],
];

let tender: Doc;
let pages: { page: number; lines: TextLine[] }[];

beforeAll(async () => {
  tender = await openPdfInNode(await makePdf({ pages: tenderPages }));
  pages = [];
  for (let p = 1; p <= tender.numPages; p++) pages.push({ page: p, lines: await readPageLines(tender, p) });
});

afterAll(async () => {
  await tender?.loadingTask.destroy();
});

describe('text of real pages', () => {
  it('reads Chinese lines top first and joins runs on one baseline', () => {
    expect(pages[1]!.lines.map((l) => l.text)).toEqual(['华东数据中心二期 技术规范书', '第一章 总则', '本章说明项目概况。']);
    expect(pages[6]!.lines[1]!.text).toBe('1.2 电气设备选型');
  });

  it.each([
    [
      'allow_secondary',
      [
        [2, 4, '第一章 总则'],
        [5, 5, '第二章 技术要求'],
        [6, 6, '第一节 供配电系统'],
        [7, 8, '1.2 电气设备选型'],
        [9, 9, '第三章 商务条款'],
        [10, 12, 'Appendix A: Forms'],
      ],
    ],
    [
      'primary_only',
      [
        [2, 4, '第一章 总则'],
        [5, 8, '第二章 技术要求'],
        [9, 9, '第三章 商务条款'],
        [10, 12, 'Appendix A: Forms'],
      ],
    ],
  ] as const)('drafts the chapters under %s', (granularity, expected) => {
    const starts = collectHeadingStarts(pages, defaultHeadingRules(), '', granularity);
    const drafts = buildChapterDrafts(starts, tender.numPages, 'rule_generated');
    expect(drafts.map((d) => [d.start_page, d.end_page, d.name])).toEqual(expected);
  });

  it('finds extra keywords on real pages', () => {
    const starts = collectHeadingStarts(pages, [], '商务条款', 'allow_secondary');
    expect(starts).toEqual([{ page: 9, title: '第三章 商务条款', sourceMeta: '标题模式 / 附加关键词 / 商务条款' }]);
  });
});

describe('bookmarks', () => {
  it('reads a real outline with page references, named destinations, broken entries and look-alike titles', async () => {
    const pdf = await openPdfInNode(
      await makePdf({
        pages: Array.from({ length: 10 }, (_, i) => [{ text: `Page ${i + 1}`, y: 760 }]),
        dests: { chap2: 4 },
        outline: [
          { title: '第一章  总则', page: 1 },
          { title: '第二章 技术要求', named: 'chap2' },
          { title: '坏链接', brokenRef: true },
          { title: '无目标', children: [{ title: '第一节 ⾼压供配电（⼀）', page: 5 }] },
          { title: '缺失命名', named: 'nosuch' },
          { title: '   ', page: 8 },
          { title: '封面', page: 0 },
        ],
      }),
    );
    try {
      expect(await readPdfOutline(pdf)).toEqual([
        { id: 'outline:1:1:4', title: '封面', page: 1, depth: 1 },
        { id: 'outline:1:2:0', title: '第一章 总则', page: 2, depth: 1 },
        { id: 'outline:1:5:1', title: '第二章 技术要求', page: 5, depth: 1 },
        { id: 'outline:2:6:2', title: '第一节 高压供配电（一）', page: 6, depth: 2 },
        { id: 'outline:1:9:3', title: '书签 4', page: 9, depth: 1 },
      ]);
    } finally {
      await pdf.loadingTask.destroy();
    }
  });

  it('gives an empty list for a document without an outline', async () => {
    expect(await readPdfOutline(tender)).toEqual([]);
  });

  // A fake document for the failures a real file cannot easily produce.
  const fake = (overrides: Partial<PdfSource>): Pick<PdfSource, 'getOutline' | 'getDestination' | 'getPageIndex'> => ({
    getOutline: async () => null,
    getDestination: async () => null,
    getPageIndex: async (ref) => ref.num - 10,
    ...overrides,
  });

  it('skips one bookmark whose destination lookup fails and reads the others', async () => {
    const pdf = fake({
      getOutline: async () => [
        { title: 'a', dest: 'broken', items: [{ title: 'a.1', dest: [3], items: [] }] },
        { title: 'b', dest: [{ num: 12, gen: 0 }, { name: 'XYZ' }], items: [] },
        { title: 'c', dest: [{ num: 99, gen: 0 }], items: [] },
        { title: 'd', dest: [], items: [] },
        { title: 'e', dest: ['text'], items: [] },
      ],
      getDestination: async (id) => {
        throw new Error(`bad destination ${id}`);
      },
      getPageIndex: async (ref) => {
        if (ref.num === 99) throw new Error('Invalid pageIndex request.');
        return ref.num - 10;
      },
    });
    expect(await readPdfOutline(pdf)).toEqual([
      { id: 'outline:1:3:1', title: 'b', page: 3, depth: 1 },
      { id: 'outline:2:4:0', title: 'a.1', page: 4, depth: 2 },
    ]);
  });

  it('fails as a whole when the outline cannot be read', async () => {
    const pdf = fake({
      getOutline: async () => {
        throw new Error('outline unreadable');
      },
    });
    await expect(readPdfOutline(pdf)).rejects.toThrow('outline unreadable');
  });

  it('resolves destinations as the library gives them', async () => {
    const pdf = fake({ getDestination: async (id) => (id === 'n' ? [6] : null) });
    expect(await resolveOutlineDestination(pdf, [0])).toBe(1);
    expect(await resolveOutlineDestination(pdf, 'n')).toBe(7);
    expect(await resolveOutlineDestination(pdf, 'missing')).toBeNull();
    expect(await resolveOutlineDestination(pdf, null)).toBeNull();
    expect(await resolveOutlineDestination(pdf, [{ num: 'x', gen: 0 }])).toBeNull();
    expect(await resolveOutlineDestination(pdf, [{ num: 15, gen: 0 }])).toBe(6);
  });
});
