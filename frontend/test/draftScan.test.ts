// The drafting panel's reading of headings on a scripted PDF: a start page
// marked by hand and named from its heading, and the heading scan with its
// window of page reads, extra handles, skipped pages and run token; the scan
// also on damaged files read with pdf.js.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settingsStore } from '../src/stores/settingsStore';
import { createDraftingState, type DraftPdf } from '../src/views/preview/drafting';
import { SCAN_COPIES_FROM, SCAN_PAGES_IN_FLIGHT, SCAN_SLICE_MS } from '../src/views/preview/draftingModel';
import { damagedPdf } from './support/damagedPdf.mjs';
import { openPdfInNode } from './support/pdfFixtures';
import { effect } from '@preact/signals';
import { pdfModule, turns } from './support/draftingMocks';
import {
  fakePdf,
  manualDraft,
  pageRange,
  blank,
  setup,
  realHost,
  ranges,
  settle,
  resetDrafting,
} from './support/draftingFixtures';

vi.mock('../src/api/invoke', async () => (await import('./support/draftingMocks')).invokeModule());
vi.mock('../src/pdf/pdfjs', async () => (await import('./support/draftingMocks')).pdfjsModule());
vi.mock('../src/lib/nextTask', async () => (await import('./support/draftingMocks')).nextTaskModule());

beforeEach(resetDrafting);

describe('marking pages by hand', () => {
  it('names a start from the page heading and rebuilds every draft from the starts', async () => {
    const pages = blank(40);
    pages[30] = ['第三章 技术要求', '正文'];
    const { d, host } = await setup(pages);
    d.drafts.value = [
      {
        id: 'a',
        name: '总则',
        start_page: 1,
        end_page: 10,
        section_type: 'unassigned',
        source: 'pdf_bookmark',
        source_meta: null,
      },
      {
        id: 'b',
        name: '范围',
        start_page: 11,
        end_page: 25,
        section_type: 'unassigned',
        source: 'rule_generated',
        source_meta: 'x',
      },
    ];
    host.currentPage.value = 31;
    await d.captureCurrentPage();
    expect(ranges(d)).toEqual([
      [1, 10, '总则', 'manual_bookmark'],
      [11, 30, '范围', 'manual_bookmark'],
      [31, 40, '第三章 技术要求', 'manual_bookmark'],
    ]);
    expect(d.drafts.value.map((x) => x.source_meta)).toEqual(['章节 1', 'x', '手动打点 p31 · 标题模式 / 中文主标题 / 第X章']);
    expect(d.status.value).toBe('已记录第 31 页起点，命中标题模式并自动命名。');
    expect(d.progress.value).toEqual({ mode: 'manual_capture', current: 1, total: 1 });
    expect(d.activeDraft.value?.start_page).toBe(31);
    expect(d.busy.value).toBe(false);

    host.currentPage.value = 11;
    await d.captureCurrentPage();
    expect(d.status.value).toBe('第 11 页已经记录过起点。');
    expect(d.progress.value).toBeNull();
    expect(d.drafts.value).toHaveLength(3);
  });

  it.each([
    [['', 'Page header text'], '已记录第 1 页起点，使用页首标题回退自动命名。', 'Page header text', '手动打点 p1 · 页首标题回退'],
    [['12', 'ab', '99'], '已记录第 1 页起点，未命中标题，使用默认命名。', '章节 1', '手动打点 p1 · 默认命名'],
    [
      ['详见技术规格书附件'],
      '已记录第 1 页起点，命中标题模式并自动命名。',
      '详见技术规格书附件',
      '手动打点 p1 · 标题模式 / 附加关键词 / 技术规格',
    ],
    [null, '已记录第 1 页起点，标题识别失败，使用默认命名。', '章节 1', '手动打点 p1 · 默认命名'],
  ])('page lines %j', async (lines, status, name, note) => {
    settingsStore.updateSettings({
      chapterHeadingSettings: { ...settingsStore.settings.peek().chapterHeadingSettings, extraKeywords: '技术规格' },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { d } = await setup([lines, ...blank(3)]);
    await d.captureCurrentPage();
    expect(d.status.value).toBe(status);
    expect(ranges(d)).toEqual([[1, 4, name, 'manual_bookmark']]);
    expect(d.drafts.value[0]!.source_meta).toBe(note);
    expect(warn).toHaveBeenCalledTimes(lines === null ? 1 : 0);
    warn.mockRestore();
  });

  it('applies nothing when the panel is closed or another PDF opens meanwhile', async () => {
    for (const overtake of ['close', 'pdf'] as const) {
      const { d, host, pdf } = await setup([['第一章 总则'], ...blank(3)]);
      pdf.gate();
      const run = d.captureCurrentPage();
      await settle();
      if (overtake === 'close') d.closeDrafting();
      else host.pdf.value = fakePdf(blank(4));
      await pdf.step();
      await run;
      expect(d.drafts.value).toEqual([]);
      expect(d.busy.value).toBe(false);
    }
  });
});

describe('heading scan', () => {
  it('keeps a window of page reads, answered in any order, and takes the pages in order', async () => {
    const pages = blank(12);
    pages[0] = ['第一章 总则'];
    pages[3] = ['第二章 范围'];
    pages[4] = ['第二章 范围'];
    pages[8] = ['第三章 要求'];
    const { d, pdf } = await setup(pages);
    await settle();
    pdf.reads.length = 0;
    pdf.gate();
    const seen: (number | undefined)[] = [];
    const stop = effect(() => {
      if (d.busy.value) seen.push(d.progress.value?.current);
    });
    const run = d.generateFromHeadings();
    await settle();
    expect(pdf.held()).toEqual(pageRange(1, SCAN_PAGES_IN_FLIGHT));
    expect(d.scanText.value).toBe('正在扫描 0 / 12 页');
    expect(d.status.value).toBe('正在扫描页面标题… 1/12');
    // Later pages answered first change nothing until page 1 is in.
    await pdf.stepPage(3);
    await pdf.stepPage(2);
    expect(d.status.value).toBe('正在扫描页面标题… 1/12');
    await pdf.stepPage(1);
    expect(d.scanText.value).toBe('正在扫描 3 / 12 页');
    expect(pdf.held()).toEqual(pageRange(4, 3 + SCAN_PAGES_IN_FLIGHT));
    for (const page of [6, 5, 9, 4, 7, 8, 12, 10, 11]) await pdf.stepPage(page);
    await run;
    stop();
    expect(pdf.reads).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(seen.filter((c, i) => c !== seen[i - 1])).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(ranges(d)).toEqual([
      [1, 3, '第一章 总则', 'rule_generated'],
      [4, 8, '第二章 范围', 'rule_generated'],
      [9, 12, '第三章 要求', 'rule_generated'],
    ]);
    expect(d.status.value).toBe('已扫描 12 页并生成 3 个章节草稿。');
    expect(d.progress.value).toEqual({ mode: 'bulk_generate', current: 12, total: 12 });
    expect(d.scanText.value).toBeNull();
    expect(d.busy.value).toBe(false);
  });

  it('replaces drafts with an empty list when nothing is found, keeps them on a failure', async () => {
    const { d } = await setup(blank(4));
    d.drafts.value = [manualDraft('a', 'x', 1, 4)];
    await d.generateFromHeadings();
    expect(d.drafts.value).toEqual([]);
    expect(d.status.value).toBe('已完成页面扫描，但没有识别到可用章节，请改用书签或手工切章。');

    // The file itself could not be read: nothing was scanned.
    const broken = await setup([['第一章 总则'], ['第二章 范围']]);
    broken.d.drafts.value = [manualDraft('a', 'x', 1, 2)];
    pdfModule.restFailure = new Error('文件在读取期间已被修改');
    await broken.d.generateFromHeadings();
    expect(broken.d.status.value).toBe('规则生成失败: 文件在读取期间已被修改');
    expect(broken.d.drafts.value.map((x) => x.id)).toEqual(['a']);
    expect(broken.d.progress.value).toBeNull();
  });

  it('skips the pages that cannot be read, names them and scans the rest', async () => {
    const cases: { bad: number[]; drafts: [number, number, string][]; status: string }[] = [
      {
        bad: [3],
        drafts: [
          [1, 5, '第一章 总则'],
          [6, 12, '第二章 范围'],
        ],
        status: '已扫描 12 页并生成 2 个章节草稿。第 3 页无法读取，已跳过。',
      },
      {
        // A skipped heading page leaves its pages to the chapter before.
        bad: [2, 6, 9],
        drafts: [[1, 12, '第一章 总则']],
        status: '已扫描 12 页并生成 1 个章节草稿。3 页无法读取，已跳过（第 2、6、9 页）。',
      },
      {
        bad: [2, 3, 4, 5, 7, 8, 10, 11],
        drafts: [
          [1, 5, '第一章 总则'],
          [6, 12, '第二章 范围'],
        ],
        status: '已扫描 12 页并生成 2 个章节草稿。8 页无法读取，已跳过（第 2、3、4、5、7 页等）。',
      },
      {
        bad: pageRange(1, 12),
        drafts: [],
        status: '已完成页面扫描，但没有识别到可用章节，请改用书签或手工切章。12 页无法读取，已跳过（第 1、2、3、4、5 页等）。',
      },
    ];
    for (const { bad, drafts, status } of cases) {
      const pages: (string[] | null)[] = blank(12);
      pages[0] = ['第一章 总则'];
      pages[5] = ['第二章 范围'];
      for (const p of bad) pages[p - 1] = null;
      const { d } = await setup(pages);
      await d.generateFromHeadings();
      expect(
        ranges(d).map(([a, b, name]) => [a, b, name]),
        `bad pages ${bad.join(',')}`,
      ).toEqual(drafts);
      expect(d.status.value).toBe(status);
      expect(d.progress.value).toEqual({ mode: 'bulk_generate', current: 12, total: 12 });
      expect(d.busy.value).toBe(false);
    }
  });

  it('shares the pages out over extra handles of the document and lets them go at the end', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 8 });
    const n = SCAN_COPIES_FROM + 8;
    const pages = blank(n);
    pages[0] = ['第一章 总则'];
    pages[20] = ['第二章 范围'];
    const { d, pdf } = await setup(pages);
    await settle();
    const copies = [fakePdf(pages), fakePdf(pages)].map((c) =>
      Object.assign(c, { loadingTask: { destroy: vi.fn(async () => {}) } }),
    );
    const asked: [number, boolean][] = [];
    pdfModule.copies = (of, count) => {
      asked.push([count, of === pdf]);
      return of === pdf ? copies.slice(0, count) : [];
    };
    pdf.reads.length = 0;
    const handles = [pdf, ...copies];
    for (const h of handles) h.gate();
    const run = d.generateFromHeadings();
    await settle();
    // Each handle keeps its own window of reads.
    expect(handles.map((h) => h.held().length)).toEqual(handles.map(() => SCAN_PAGES_IN_FLIGHT));
    expect(d.status.value).toBe(`正在扫描页面标题… 1/${n}`);
    // Answered by whichever handle is quickest, the pages are still taken in order.
    for (let turn = 0; turn < 4 * n && d.busy.value; turn++) {
      const h = handles[(turn * 7) % 3];
      if (h.held().length > 0) await h.step();
    }
    await run;
    expect(asked).toEqual([[2, true]]);
    expect(handles.flatMap((h) => h.reads).sort((a, b) => a - b)).toEqual(pageRange(1, n));
    expect(handles.every((h) => h.reads.length > SCAN_PAGES_IN_FLIGHT)).toBe(true);
    expect(ranges(d).map(([a, b, name]) => [a, b, name])).toEqual([
      [1, 20, '第一章 总则'],
      [21, n, '第二章 范围'],
    ]);
    for (const c of copies) expect(c.loadingTask.destroy).toHaveBeenCalledTimes(1);

    // A scan stopped midway lets its handles go as well; a short document gets none.
    for (const c of copies) c.loadingTask.destroy.mockClear();
    for (const h of handles) h.gate();
    const stopped = d.generateFromHeadings();
    await settle();
    d.closeDrafting();
    for (const h of handles) while (h.held().length > 0) await h.step();
    await stopped;
    await settle();
    for (const c of copies) expect(c.loadingTask.destroy).toHaveBeenCalledTimes(1);
    const short = await setup(blank(SCAN_COPIES_FROM - 1));
    await short.d.generateFromHeadings();
    expect(asked).toEqual([
      [2, true],
      [2, true],
      [0, false],
    ]);
    vi.unstubAllGlobals();
  });

  it('stops within a page when the panel closes, and reopening shows the drafts as before', async () => {
    const pages = blank(10);
    pages[0] = ['第一章 总则'];
    const { d, pdf } = await setup(pages);
    await settle();
    d.drafts.value = [manualDraft('a', 'x', 1, 10)];
    pdf.reads.length = 0;
    pdf.gate();
    const run = d.generateFromHeadings();
    await pdf.step();
    await pdf.step();
    // Pages 1 and 2 are in and the window reaches 2 pages further; closing
    // while page 3 is read stops the scan there, with no further page asked for.
    const last = 2 + SCAN_PAGES_IN_FLIGHT;
    expect(pdf.held()).toEqual(pageRange(3, last));
    d.closeDrafting();
    await pdf.step();
    await run;
    for (const page of pageRange(4, last)) await pdf.stepPage(page);
    expect(pdf.reads).toEqual(pageRange(1, last));
    expect(d.status.value).toBeNull();
    d.openDrafting();
    await settle();
    expect(d.drafts.value.map((x) => x.id)).toEqual(['a']);
    expect(d.busy.value).toBe(false);
  });

  // Pages read ahead are taken without a turn of the event loop between
  // them: the scan gives the window a turn once a slice has run long.
  it('gives the window a turn after each slice of work, however fast the pages come', async () => {
    const pages = blank(12);
    pages[0] = ['第一章 总则'];
    const { d } = await setup(pages);
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += SCAN_SLICE_MS + 1));
    try {
      await d.generateFromHeadings();
    } finally {
      now.mockRestore();
    }
    expect(d.status.value).toBe('已扫描 12 页并生成 1 个章节草稿。');
    // Each reading of the clock finds a slice over: a turn before each page.
    expect(turns.count).toBe(12);
  });

  it('takes the preferences as they were when it started', async () => {
    const pages = blank(4);
    pages[1] = ['商务条款'];
    const { d, pdf } = await setup(pages);
    await settle();
    settingsStore.updateSettings({
      chapterHeadingSettings: { ...settingsStore.settings.peek().chapterHeadingSettings, extraKeywords: '商务条款' },
    });
    pdf.gate();
    const run = d.generateFromHeadings();
    settingsStore.updateSettings({
      chapterHeadingSettings: { ...settingsStore.settings.peek().chapterHeadingSettings, extraKeywords: '' },
    });
    for (let i = 0; i < 4; i++) await pdf.step();
    await run;
    expect(ranges(d)).toEqual([[2, 4, '商务条款', 'rule_generated']]);
  });
});

describe('heading scan of damaged files read with pdf.js', () => {
  // Sixteen pages, a chapter heading on every fifth from the first.
  const lines = Array.from({ length: 16 }, (_, i) => [
    i % 5 === 0 ? `Chapter ${i / 5 + 1}: Part ${i / 5 + 1}` : `Body text of page ${i + 1}`,
    'The bidder shall comply with the requirements below.',
  ]);
  it.each([
    [1, 'one handle'],
    [3, 'three handles'],
  ])('a page whose content stream is damaged Flate data reads as one without text (%i: %s)', async (handles) => {
    // pdf.js recovers from the damage with a warning and gives the page no
    // text items: the scan goes on past it and has no page to name.
    const bytes = damagedPdf({ pages: lines, badFlate: [7] });
    const docs = await Promise.all(Array.from({ length: handles }, () => openPdfInNode(bytes.slice())));
    pdfModule.copies = () => docs.slice(1);
    const d = createDraftingState(realHost(docs[0] as unknown as DraftPdf));
    d.openDrafting();
    await vi.waitFor(() => expect(d.busy.value).toBe(false));
    await d.generateFromHeadings();
    expect(d.status.value).toBe('已扫描 16 页并生成 4 个章节草稿。');
    expect(ranges(d).map(([a, b, name]) => [a, b, name])).toEqual([
      [1, 5, 'Chapter 1: Part 1'],
      [6, 10, 'Chapter 2: Part 2'],
      [11, 15, 'Chapter 3: Part 3'],
      [16, 16, 'Chapter 4: Part 4'],
    ]);
    await Promise.all(docs.map((x) => x.loadingTask.destroy()));
  });

  it('a page tree that loops back to its root: the pages it cuts off are skipped', async () => {
    const bytes = damagedPdf({ pages: lines, loopFrom: 13 });
    const doc = await openPdfInNode(bytes);
    const d = createDraftingState(realHost(doc as unknown as DraftPdf));
    d.openDrafting();
    await vi.waitFor(() => expect(d.busy.value).toBe(false));
    await d.generateFromHeadings();
    const n = doc.numPages;
    expect(n).toBeGreaterThanOrEqual(13);
    const cut = pageRange(13, n);
    expect(d.status.value).toBe(
      `已扫描 ${n} 页并生成 3 个章节草稿。${cut.length === 1 ? '第 13 页无法读取，已跳过' : `${cut.length} 页无法读取，已跳过（第 ${cut.slice(0, 5).join('、')} 页${cut.length > 5 ? '等' : ''}）`}。`,
    );
    expect(ranges(d).map(([a, b, name]) => [a, b, name])).toEqual([
      [1, 5, 'Chapter 1: Part 1'],
      [6, 10, 'Chapter 2: Part 2'],
      [11, n, 'Chapter 3: Part 3'],
    ]);
    await doc.loadingTask.destroy();
  });
});
