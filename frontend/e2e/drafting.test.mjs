// The chapter drafting panel against the real backend: pages marked with B,
// the check of the drafts, saving with Ctrl+S, a refused append, the PDF's
// bookmarks, and the heading scan with its progress, also over damaged pages.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { damagedPdf } from '../test/support/damagedPdf.mjs';
import { makePdf } from '../test/support/makePdf.mjs';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { waitForMessages, waitUntil } from './managerSupport.mjs';
import { importFile, openDocument, waitForDocuments, waitRendered } from './previewFixtures.mjs';

const BODY = '本页为正文内容，说明投标人应当遵守的各项要求与技术条件，以及相关的商务约定和附件清单。';
const HEADER = '投标文件 · 技术标';

// One page: an optional running header, an optional heading, body lines.
/** @param {{ heading?: string, header?: boolean }} [options] */
const pageOf = ({ heading, header = false } = {}) => {
  const runs = [];
  if (header) runs.push({ text: HEADER, y: 810, size: 9, cjk: true });
  if (heading) runs.push({ text: heading, y: 770, size: 18, cjk: true });
  for (let i = 0; i < 3; i++) runs.push({ text: BODY, y: 700 - i * 24, size: 11, cjk: true });
  return runs;
};

/**
 * @param {number} n
 * @param {Record<number, string>} [headings]
 * @param {boolean} [header]
 */
const pages = (n, headings = {}, header = false) =>
  Array.from({ length: n }, (_, i) => pageOf({ heading: headings[i + 1], header }));

describe('chapter drafting panel', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('../src/api/records').Project} */
  let project;
  /** @type {import('../src/api/records').Discipline} */
  let discipline;
  /** @type {Record<'chaptered' | 'marks' | 'outline' | 'scan' | 'plain' | 'flate' | 'loop' | 'many', import('../src/api/records').SourceDocument>} */
  let docs;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  /** @type {import('./harness.mjs').Page} */
  let page;

  before(async () => {
    server = await startServer();
    project = await server.invoke('create_project', { name: '切章测试项目', templateId: null });
    const dir = join(server.home, 'docs');
    const marks = await makePdf({ pages: pages(10, { 1: '第一章 总则', 4: '第二章 范围' }) });
    const outline = await makePdf({
      pages: pages(8),
      outline: [
        { title: '总则', page: 0, children: [{ title: '目的', page: 1 }] },
        { title: '范围', page: 4 },
      ],
    });
    const scan = await makePdf({ pages: pages(6, { 1: '第一章 总则', 3: '第二章 技术要求', 5: '第三章 商务条款' }, true) });
    const plain = await makePdf({ pages: pages(3, {}, true) });
    const chaptered = await makePdf({ pages: pages(9) });
    // Sixteen pages with a chapter heading on every fifth from the first.
    const latin = Array.from({ length: 16 }, (_, i) => [
      i % 5 === 0 ? `Chapter ${i / 5 + 1}: Part ${i / 5 + 1}` : `Body text of page ${i + 1}`,
      'The bidder shall comply with the requirements below.',
    ]);
    // Thirty-four pages, a chapter each.
    const many = Array.from({ length: 34 }, (_, i) => [`Chapter ${i + 1}: Scope ${i + 1}`, 'Body text.']);
    docs = {
      chaptered: await importFile(server, project.id, dir, 'chaptered.pdf', chaptered, 9),
      marks: await importFile(server, project.id, dir, 'marks.pdf', marks, 10),
      outline: await importFile(server, project.id, dir, 'outline.pdf', outline, 8),
      scan: await importFile(server, project.id, dir, 'scan.pdf', scan, 6),
      plain: await importFile(server, project.id, dir, 'plain.pdf', plain, 3),
      flate: await importFile(server, project.id, dir, 'flate.pdf', damagedPdf({ pages: latin, badFlate: [7] }), 16),
      loop: await importFile(server, project.id, dir, 'loop.pdf', damagedPdf({ pages: latin, loopFrom: 13 }), 16),
      many: await importFile(server, project.id, dir, 'many.pdf', damagedPdf({ pages: many }), 34),
    };
    // Three chapters, the second classified to a discipline.
    discipline = await server.invoke('create_discipline', { projectId: project.id, name: '电气' });
    for (const [name, start, end] of /** @type {[string, number, number][]} */ ([
      ['甲', 1, 3],
      ['乙', 4, 6],
      ['丙', 7, 9],
    ])) {
      const section = await server.invoke('create_section', {
        sourceDocumentId: docs.chaptered.id,
        name,
        startPage: start,
        endPage: end,
        sectionType: 'unassigned',
      });
      if (name === '乙') {
        await server.invoke('update_section_classification', {
          id: section.id,
          classificationLevel: 'discipline',
          disciplineId: discipline.id,
          subdisciplineId: null,
        });
      }
    }
    b = await openBrowser({ width: 1600, height: 1000 });
    page = b.page;
    await page.goto(server.url);
    await waitForStart(page);
    await waitForDocuments(page, 8);
  });
  after(async () => {
    await b?.close();
    await server?.stop();
  });

  const panel = () => page.locator('.chapter-draft-panel');
  const panelButton = (/** @type {string} */ name) => panel().getByRole('button', { name, exact: true });
  const status = () => panel().locator('.draft-status');
  const drafts = () =>
    panel()
      .locator('.draft-row')
      .evaluateAll((rows) =>
        rows.map((r) => {
          const field = (/** @type {string} */ label) =>
            /** @type {HTMLInputElement} */ (r.querySelector(`[aria-label="${label}"]`)).value;
          return [Number(field('章节起始页')), Number(field('章节结束页')), field('章节名称')];
        }),
      );
  const idle = () =>
    page.waitForFunction(() => document.querySelector('.chapter-draft-panel')?.getAttribute('aria-busy') === 'false');

  /** @param {number} id */
  async function openInPanel(id) {
    await openDocument(page, id);
    await waitRendered(page);
    if ((await panel().count()) === 0) await page.locator('.page-toolbar').getByRole('button', { name: '章节工作台' }).click();
    await panel().waitFor();
    await idle();
  }

  // The page keys act while the focus is outside the fields.
  /** @param {string} key */
  async function pressOnReader(key) {
    await page.locator('.preview-scroll').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press(key);
  }

  /** @param {number} n */
  async function goTo(n) {
    const field = page.locator('.page-toolbar').getByLabel('页码');
    await field.fill(String(n));
    await field.press('Enter');
    await waitRendered(page);
  }

  /**
   * @param {number} row
   * @param {'start' | 'end'} which
   * @param {number} value
   */
  async function setPage(row, which, value) {
    const field = panel()
      .locator('.draft-row')
      .nth(row)
      .getByLabel(which === 'start' ? '章节起始页' : '章节结束页');
    await field.fill(String(value));
    await field.press('Tab');
  }

  const sectionsOf = (/** @type {number} */ id) =>
    server
      .invoke('list_sections_by_project', { projectId: project.id })
      .then((l) => l.filter((s) => s.source_document_id === id));

  it('marks pages with B, checks the drafts and saves them with Ctrl+S', async () => {
    await openInPanel(docs.marks.id);
    assert.equal(await panel().locator('.draft-empty-title').textContent(), '还没有章节草稿');
    assert.equal(await panel().getByLabel('保存方式').inputValue(), 'append');

    await pressOnReader('b');
    await idle();
    assert.equal(await status().textContent(), '已记录第 1 页起点，命中标题模式并自动命名。 (1/1)');
    assert.deepEqual(await drafts(), [[1, 10, '第一章 总则']]);
    await goTo(4);
    await pressOnReader('b');
    await idle();
    assert.equal(await status().textContent(), '已记录第 4 页起点，命中标题模式并自动命名。 (1/1)');
    assert.deepEqual(await drafts(), [
      [1, 3, '第一章 总则'],
      [4, 10, '第二章 范围'],
    ]);
    assert.deepEqual(await panel().locator('.draft-source').allTextContents(), ['手动打点', '手动打点']);
    assert.ok((await panel().locator('.draft-summary').textContent())?.includes('2 节 · 覆盖 10/10 页'));
    await pressOnReader('b');
    assert.equal(await status().textContent(), '第 4 页已经记录过起点。');
    assert.equal((await drafts()).length, 2);

    // An overlap and a fractional page both keep the drafts from being saved.
    const save = panelButton('保存章节');
    await setPage(0, 'end', 4);
    assert.equal(await panel().locator('.draft-error').textContent(), '章节草稿重叠: 1-4 与 4-10');
    assert.ok(await save.isDisabled());
    await pressOnReader('Control+s');
    await setPage(0, 'end', 2.5);
    assert.equal(await panel().locator('.draft-error').textContent(), '章节页码无效: 1-2.5');
    await setPage(0, 'end', 0);
    assert.deepEqual((await drafts())[0], [1, 1, '第一章 总则']);
    assert.equal((await sectionsOf(docs.marks.id)).length, 0);
    await setPage(0, 'end', 3);
    assert.equal(await panel().locator('.draft-error').count(), 0);
    assert.ok(!(await save.isDisabled()));
    await screenshot(page, 'drafting-marked');

    await pressOnReader('Control+s');
    await panel().waitFor({ state: 'detached' });
    const saved = await sectionsOf(docs.marks.id);
    assert.deepEqual(
      saved.map((s) => [s.name, s.start_page, s.end_page]),
      [
        ['第一章 总则', 1, 3],
        ['第二章 范围', 4, 10],
      ],
    );
    const rows = page.locator('.doc-row', { hasText: 'marks.pdf' });
    if ((await rows.locator('.chapter-list').count()) === 0) await rows.locator('.doc-head').click();
    assert.deepEqual(await rows.locator('.chapter-row .chapter-pages').allTextContents(), ['p1-3', 'p4-10']);
    await waitRendered(page);
    assert.equal(await page.locator('.page-toolbar').getByLabel('页码').inputValue(), '1');
  });

  it('shows the backend refusal of an append word for word and keeps the drafts', async () => {
    await server.scriptDialogs({ reset: true });
    await openInPanel(docs.marks.id);
    assert.ok((await panel().locator('.draft-hint').textContent())?.includes('当前文档已有 2 个章节，保存前请选择覆盖或追加。'));
    assert.equal(await panel().getByLabel('保存方式').inputValue(), 'replace');
    await goTo(2);
    await pressOnReader('b');
    await idle();
    assert.equal(await status().textContent(), '已记录第 2 页起点，未命中标题，使用默认命名。 (1/1)');
    assert.deepEqual(await drafts(), [[2, 10, '章节 1']]);
    await panel().getByLabel('保存方式').selectOption('append');
    await panelButton('保存章节').click();
    await page.waitForFunction(() => document.querySelector('.draft-status')?.textContent.startsWith('保存失败'));
    // The message box does not block the page: its call may arrive after the status.
    assert.deepEqual(await waitForMessages(server, 1), ['章节页码与现有章节冲突: 2-10 / 第一章 总则']);
    assert.equal(await status().textContent(), '保存失败: 章节页码与现有章节冲突: 2-10 / 第一章 总则');
    assert.deepEqual(await drafts(), [[2, 10, '章节 1']]);
    assert.equal((await sectionsOf(docs.marks.id)).length, 2);
  });

  it('asks before a replace deletes the chapters; no keeps them and the drafts, yes saves the new ones only', async () => {
    await openInPanel(docs.chaptered.id);
    assert.equal(await panel().getByLabel('保存方式').inputValue(), 'replace');
    await goTo(2);
    await pressOnReader('b');
    await idle();
    await goTo(5);
    await pressOnReader('b');
    await idle();
    assert.deepEqual(await drafts(), [
      [2, 4, '章节 1'],
      [5, 9, '章节 2'],
    ]);
    const question = '保存将替换当前文档已有的 3 个章节，其分类和包项也会删除。是否继续？';
    const shape = (/** @type {import('../src/api/records').Section[]} */ list) =>
      list.map((s) => [s.name, s.start_page, s.end_page, s.classification_level, s.discipline_id]);
    const before = shape(await sectionsOf(docs.chaptered.id));
    assert.deepEqual(before, [
      ['甲', 1, 3, 'unclassified', null],
      ['乙', 4, 6, 'discipline', discipline.id],
      ['丙', 7, 9, 'unclassified', null],
    ]);

    await server.scriptDialogs({ reset: true, confirm: [false] });
    await panelButton('保存章节').click();
    await waitUntil(async () => (await server.dialogCalls()).length === 1, { what: 'the question' });
    await idle();
    assert.deepEqual(await server.dialogCalls().then((c) => c.map((x) => [x.kind, x.message])), [['confirm', question]]);
    assert.deepEqual(shape(await sectionsOf(docs.chaptered.id)), before);
    assert.deepEqual(await drafts(), [
      [2, 4, '章节 1'],
      [5, 9, '章节 2'],
    ]);
    assert.equal(await panel().getByLabel('保存方式').inputValue(), 'replace');

    // Ctrl+S asks the same; a yes replaces them.
    await server.scriptDialogs({ reset: true, confirm: [true] });
    await pressOnReader('Control+s');
    await panel().waitFor({ state: 'detached' });
    assert.deepEqual(await server.dialogCalls().then((c) => c.map((x) => [x.kind, x.message])), [['confirm', question]]);
    assert.deepEqual(shape(await sectionsOf(docs.chaptered.id)), [
      ['章节 1', 2, 4, 'unclassified', null],
      ['章节 2', 5, 9, 'unclassified', null],
    ]);
  });

  it('imports the top level of a two-level outline', async () => {
    await openInPanel(docs.outline.id);
    const group = panel().getByRole('region', { name: 'PDF 书签' });
    assert.ok((await group.textContent())?.includes('检测到 3 个节点'));
    assert.deepEqual(await group.getByLabel('选择书签层级').locator('option').allTextContents(), ['L1', 'L2']);
    await panelButton('导入书签').click();
    assert.equal(await status().textContent(), '已生成 2 个章节草稿。');
    assert.deepEqual(await drafts(), [
      [1, 4, '总则'],
      [5, 8, '范围'],
    ]);
    assert.deepEqual(await panel().locator('.draft-source').allTextContents(), ['PDF 书签', 'PDF 书签']);
    await group.getByLabel('选择书签层级').selectOption('2');
    await panelButton('导入书签').click();
    assert.deepEqual(await drafts(), [[2, 8, '目的']]);
  });

  it('asks before another document discards unsaved drafts; no keeps the document, the drafts and the panel', async () => {
    await openInPanel(docs.plain.id);
    await goTo(2);
    await pressOnReader('b');
    await idle();
    const held = await drafts();
    assert.equal(held.length, 1);
    const selected = () => page.evaluate(() => window.__quillstone.documentStore.selectedDocumentId.value);
    const question = '当前文档有 1 个未保存的章节草稿，打开其他文档将丢弃这些草稿。是否继续？';
    const scanRow = page.locator('.doc-row', { hasText: 'scan.pdf' }).locator('.doc-head');

    await server.scriptDialogs({ reset: true, confirm: [false] });
    await scanRow.click();
    await waitUntil(async () => (await server.dialogCalls()).length === 1, { what: 'the question' });
    assert.deepEqual(await server.dialogCalls().then((c) => c.map((x) => [x.kind, x.message])), [['confirm', question]]);
    assert.equal(await selected(), docs.plain.id);
    assert.ok(await panel().isVisible());
    assert.deepEqual(await drafts(), held);
    assert.equal(await page.locator('.page-toolbar').getByLabel('页码').inputValue(), '2');

    await server.scriptDialogs({ reset: true, confirm: [true] });
    await scanRow.click();
    await waitUntil(async () => (await selected()) === docs.scan.id, { what: 'the other document' });
    await panel().waitFor({ state: 'detached' });
    assert.deepEqual(await server.dialogCalls().then((c) => c.map((x) => [x.kind, x.message])), [['confirm', question]]);
  });

  it('fits its draft cards in the panel at 1280×720: border, page count, fields and buttons in view', async () => {
    await page.setViewportSize({ width: 1280, height: 720 });
    try {
      await openInPanel(docs.plain.id);
      for (const n of [1, 2]) {
        await goTo(n);
        await pressOnReader('b');
        await idle();
      }
      await panel().getByLabel('章节名称').first().fill('第一章 投标人须知及前附表（含评标办法与合同条款的说明）');
      const boxes = await panel().evaluate((p) => {
        const list = /** @type {HTMLElement} */ (p.querySelector('.draft-list'));
        const inner = list.getBoundingClientRect();
        const right = inner.left + list.clientWidth;
        return [...p.querySelectorAll('.draft-row')].map((row) => {
          const r = row.getBoundingClientRect();
          const parts = ['.draft-pages', '.draft-name', '[aria-label="章节结束页"]', '.draft-row-actions .btn:last-child'];
          return {
            inside: r.left >= inner.left && r.right <= right + 0.5,
            partsInside: parts.every((sel) => {
              const b = /** @type {Element} */ (row.querySelector(sel)).getBoundingClientRect();
              return b.left >= r.left && b.right <= r.right + 0.5;
            }),
            scrolls: row.scrollWidth > row.clientWidth,
          };
        });
      });
      assert.equal(boxes.length, 2);
      for (const b of boxes) assert.deepEqual(b, { inside: true, partsInside: true, scrolls: false });
      assert.equal(await panel().evaluate((p) => p.scrollWidth <= p.clientWidth), true);
      await screenshot(page, 'drafting-1280x720');
    } finally {
      await page.setViewportSize({ width: 1600, height: 1000 });
    }
  });

  it('scans every page for headings with progress, and reports a document without any', async () => {
    await openInPanel(docs.scan.id);
    // Record every scan text and status the panel shows.
    await page.evaluate(() => {
      window.__draftTexts = [];
      const seen = () => {
        for (const el of document.querySelectorAll('.draft-scan, .draft-status')) {
          const t = el.textContent ?? '';
          if (window.__draftTexts.at(-1) !== t) window.__draftTexts.push(t);
        }
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await panelButton('标题补全').click();
    await page.waitForFunction(() => document.querySelector('.draft-status')?.textContent.startsWith('已扫描'));
    assert.equal(await status().textContent(), '已扫描 6 页并生成 3 个章节草稿。 (6/6)');
    const texts = await page.evaluate(() => window.__draftTexts);
    // The progress line is redrawn at a limited pace: it starts at 0 and
    // only moves forward.
    const counts = texts.filter((t) => t.startsWith('正在扫描 ')).map((t) => Number(/^正在扫描 (\d+) \/ 6 页$/.exec(t)?.[1]));
    assert.equal(counts[0], 0, texts.join(' | '));
    assert.ok(
      counts.every((c, i) => c >= 0 && c < 6 && (i === 0 || c > counts[i - 1])),
      texts.join(' | '),
    );
    assert.deepEqual(await drafts(), [
      [1, 2, '第一章 总则'],
      [3, 4, '第二章 技术要求'],
      [5, 6, '第三章 商务条款'],
    ]);
    assert.deepEqual(await panel().locator('.draft-source').allTextContents(), ['规则候选', '规则候选', '规则候选']);
    await screenshot(page, 'drafting-scanned');

    await openInPanel(docs.plain.id);
    await panelButton('标题补全').click();
    await page.waitForFunction(() => document.querySelector('.draft-status')?.textContent.startsWith('已完成页面扫描'));
    assert.equal(await status().textContent(), '已完成页面扫描，但没有识别到可用章节，请改用书签或手工切章。 (3/3)');
    assert.deepEqual(await drafts(), []);
    assert.equal(await panel().locator('.draft-empty-title').textContent(), '还没有章节草稿');
    assert.deepEqual(b.errors, []);
  });

  it('draws a long list of found drafts ten rows a frame, in order, and keeps the rows drawn on an edit', async () => {
    await openInPanel(docs.many.id);
    // The rows in the page when the final status first shows.
    await page.evaluate(() => {
      window.__draftRowsAtStatus = null;
      const observer = new MutationObserver(() => {
        if (document.querySelector('.draft-status')?.textContent?.startsWith('已扫描')) {
          window.__draftRowsAtStatus = document.querySelectorAll('.draft-row').length;
          observer.disconnect();
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await panelButton('标题补全').click();
    await page.waitForFunction(() => document.querySelectorAll('.chapter-draft-panel .draft-row').length === 34);
    assert.equal(await page.evaluate(() => window.__draftRowsAtStatus), 10);
    assert.equal(await status().textContent(), '已扫描 34 页并生成 34 个章节草稿。 (34/34)');
    assert.deepEqual(
      await drafts(),
      Array.from({ length: 34 }, (_, i) => [i + 1, i + 1, `Chapter ${i + 1}: Scope ${i + 1}`]),
    );
    // A renamed draft is drawn in place: no row leaves the page.
    await page.evaluate(() => {
      window.__draftRowsRemoved = 0;
      new MutationObserver((list) => {
        for (const m of list)
          for (const n of m.removedNodes) if (n instanceof Element && n.matches('.draft-row')) window.__draftRowsRemoved += 1;
      }).observe(document.querySelector('.draft-list') ?? document.body, { childList: true });
    });
    await panel().locator('.draft-name').nth(20).fill('第二十一章 改名');
    await page.waitForFunction(
      () =>
        /** @type {HTMLInputElement | undefined} */ (document.querySelectorAll('.draft-name')[20])?.value === '第二十一章 改名',
    );
    assert.equal((await drafts())[20]?.[2], '第二十一章 改名');
    assert.equal(await page.evaluate(() => window.__draftRowsRemoved), 0);
    assert.equal(await panel().locator('.draft-row').count(), 34);
    assert.deepEqual(b.errors, []);
  });

  it('skips the pages that cannot be read, names them in the status and scans the rest', async () => {
    // A page of damaged Flate data: pdf.js reads it as a page without text.
    await openInPanel(docs.flate.id);
    await panelButton('标题补全').click();
    await page.waitForFunction(() =>
      /^(已扫描|已完成|规则生成失败)/.test(document.querySelector('.draft-status')?.textContent ?? ''),
    );
    assert.equal(await status().textContent(), '已扫描 16 页并生成 4 个章节草稿。 (16/16)');
    assert.deepEqual(await drafts(), [
      [1, 5, 'Chapter 1: Part 1'],
      [6, 10, 'Chapter 2: Part 2'],
      [11, 15, 'Chapter 3: Part 3'],
      [16, 16, 'Chapter 4: Part 4'],
    ]);

    // The pages a loop in the page tree cuts off, as many as the preview shows.
    await openInPanel(docs.loop.id);
    const shown = Number((await page.locator('.page-count').textContent())?.replace(/\D/g, ''));
    assert.ok(shown >= 13, `the preview shows ${shown} pages`);
    await panelButton('标题补全').click();
    await page.waitForFunction(() =>
      /^(已扫描|已完成|规则生成失败)/.test(document.querySelector('.draft-status')?.textContent ?? ''),
    );
    const cut = Array.from({ length: shown - 12 }, (_, i) => 13 + i);
    const skipped =
      cut.length === 1
        ? '第 13 页无法读取，已跳过'
        : `${cut.length} 页无法读取，已跳过（第 ${cut.slice(0, 5).join('、')} 页${cut.length > 5 ? '等' : ''}）`;
    assert.equal(await status().textContent(), `已扫描 ${shown} 页并生成 3 个章节草稿。${skipped}。 (${shown}/${shown})`);
    assert.deepEqual(await drafts(), [
      [1, 5, 'Chapter 1: Part 1'],
      [6, 10, 'Chapter 2: Part 2'],
      [11, shown, 'Chapter 3: Part 3'],
    ]);
    assert.deepEqual(b.errors, []);
  });

  it('stores the extra keywords as the default, and the rule dialog silences the keys', async () => {
    await openInPanel(docs.plain.id);
    await panel().getByLabel('附加关键词').fill('本页为正文');
    const stored = await page.evaluate(
      () => JSON.parse(localStorage.getItem('quillstone:ui-settings:v1') ?? 'null').chapterHeadingSettings.extraKeywords,
    );
    assert.equal(stored, '本页为正文');
    await panelButton('高级设置').click();
    const dialog = page.getByRole('dialog', { name: '标题识别高级设置' });
    await dialog.waitFor();
    await page.keyboard.press('b');
    assert.deepEqual(await drafts(), []);
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'detached' });
    await pressOnReader('b');
    await idle();
    assert.equal(await status().textContent(), '已记录第 1 页起点，命中标题模式并自动命名。 (1/1)');
    assert.deepEqual(await drafts(), [[1, 3, BODY]]);
    await panel().getByLabel('附加关键词').fill('');
  });
});
