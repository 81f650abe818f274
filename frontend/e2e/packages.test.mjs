// The computed-package panel against the real backend: its lists, the single
// and full exports with their files checked on disk, the ZIP archive, and
// the failures of an export.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { waitForMessages, waitUntil } from './managerSupport.mjs';

const SETTINGS_KEY = 'quillstone:ui-settings:v1';
const PROJECT_KEY = 'quillstone:last-project-id';

/** @typedef {import('./harness.mjs').Page} Page */
/** @typedef {import('./harness.mjs').Server} Server */

// A PDF whose pages print their own numbers.
/** @param {number} pages */
async function numberedPdf(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) doc.addPage([300, 300]).drawText(String(i), { x: 140, y: 140, size: 40, font });
  return doc.save();
}

/** @param {string} path */
async function pageNumbers(path) {
  const pdf = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(path)), verbosity: 0 }).promise;
  const out = [];
  for (let i = 1; i <= pdf.numPages; i++) {
    const text = await (await pdf.getPage(i)).getTextContent();
    out.push(
      text.items
        .map((t) => ('str' in t ? t.str : ''))
        .join('')
        .trim(),
    );
  }
  await pdf.loadingTask.destroy();
  return out;
}

const md5 = (/** @type {Uint8Array} */ bytes) => createHash('md5').update(bytes).digest('hex');
const zipEntries = (/** @type {string} */ zip) =>
  execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
const unzipFile = (/** @type {string} */ zip, /** @type {string} */ entry) => execFileSync('unzip', ['-p', zip, entry]);

// Writes a source file below the test's home and imports it.
/**
 * @param {Server} server
 * @param {number} projectId
 * @param {string} dir
 * @param {string} name
 * @param {Uint8Array} bytes
 * @param {number} [pageCount]
 */
async function importFile(server, projectId, dir, name, bytes, pageCount = 1) {
  mkdirSync(join(server.home, dir), { recursive: true });
  const filePath = join(server.home, dir, name);
  writeFileSync(filePath, bytes);
  return server.invoke('import_pdf', { projectId, filePath, fileName: name, pageCount, fileSize: bytes.length, md5: md5(bytes) });
}

/**
 * @param {Server} server
 * @param {{ id: number }} doc
 * @param {string} name
 * @param {number} startPage
 * @param {number} endPage
 * @param {import('../src/api/records').ClassificationLevel} level
 * @param {number | null} [disciplineId]
 * @param {number | null} [subdisciplineId]
 */
async function chapter(server, doc, name, startPage, endPage, level, disciplineId = null, subdisciplineId = null) {
  const section = await server.invoke('create_section', {
    sourceDocumentId: doc.id,
    name,
    startPage,
    endPage,
    sectionType: 'unassigned',
  });
  return server.invoke('update_section_classification', {
    id: section.id,
    classificationLevel: level,
    disciplineId,
    subdisciplineId,
  });
}

/**
 * @param {Server} server
 * @param {{ id: number }} doc
 * @param {import('../src/api/records').ClassificationLevel} level
 * @param {number | null} [disciplineId]
 * @param {number | null} [subdisciplineId]
 */
const classify = (server, doc, level, disciplineId = null, subdisciplineId = null) =>
  server.invoke('update_document_classification', { id: doc.id, classificationLevel: level, disciplineId, subdisciplineId });

/**
 * @param {import('./harness.mjs').Browser} b
 * @param {Server} server
 * @param {number} projectId
 * @param {object} [settings]
 */
async function openProject(b, server, projectId, settings) {
  await b.page.goto(server.url);
  // The page stores the project it starts on: let it, before the stored id
  // is replaced, or its write could land after ours.
  await waitForStart(b.page);
  await b.page.evaluate(
    ([pk, id, sk, s]) => {
      localStorage.setItem(pk, String(id));
      if (s) localStorage.setItem(sk, JSON.stringify(s));
      else localStorage.removeItem(sk);
    },
    /** @type {[string, number, string, object | null]} */ ([PROJECT_KEY, projectId, SETTINGS_KEY, settings ?? null]),
  );
  await b.page.reload();
  await waitForStart(b.page);
  await b.page.locator('.package-builder .pkg-node').first().waitFor();
}

const storedSettings = async (/** @type {Page} */ page) =>
  JSON.parse((await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY)) ?? '{}');
const panel = (/** @type {Page} */ page) => page.locator('.package-builder');
const stats = async (/** @type {Page} */ page) =>
  Object.fromEntries(
    await panel(page)
      .locator('.pkg-stat')
      .evaluateAll((tiles) =>
        tiles.map((t) => [
          t.querySelector('.pkg-stat-label')?.textContent,
          Number(t.querySelector('.pkg-stat-value')?.textContent),
        ]),
      ),
  );

// Clicks an export button and waits until it has run and shows its label
// again; while it ran it read its busy label and both buttons were disabled.
/**
 * @param {Page} page
 * @param {string} label
 * @param {string} busyLabel
 */
async function runExport(page, label, busyLabel) {
  await page.evaluate(() => {
    const head = /** @type {Element} */ (document.querySelector('.package-builder .pkg-actions'));
    window.__exportStates = [];
    window.__exportObserver?.disconnect();
    window.__exportObserver = new MutationObserver(() => {
      window.__exportStates.push([...head.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]));
    });
    window.__exportObserver.observe(head, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  const button = panel(page).getByRole('button', { name: label, exact: true });
  await button.click();
  await waitUntil(
    async () =>
      page.evaluate(
        ([l, bl]) =>
          window.__exportStates.some((s) => s.some(([t]) => t === bl)) &&
          !!window.__exportStates.at(-1)?.some(([t, d]) => t === l && !d),
        [label, busyLabel],
      ),
    { what: `${label} to finish` },
  );
  const busyStates = await page.evaluate((bl) => window.__exportStates.filter((s) => s.some(([t]) => t === bl)), busyLabel);
  assert.ok(
    busyStates.every((s) => s.every(([, disabled]) => disabled)),
    'both buttons disabled while exporting',
  );
}

const pdfPages = async (/** @type {string} */ path) => (await PDFDocument.load(readFileSync(path))).getPageCount();
const questions = async (/** @type {Server} */ server) =>
  (await server.dialogCalls()).filter((c) => c.kind === 'confirm').map((c) => c.message);

const messages = async (/** @type {Server} */ server) =>
  (await server.dialogCalls()).filter((c) => c.kind === 'message').map((c) => c.message);

describe('computed package panel', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('../src/api/records').Project} */
  let main; // project with Elec:Power and 暖通 (two subdisciplines)
  /** @type {import('../src/api/records').Discipline} */
  let elec;
  /** @type {import('../src/api/records').Discipline} */
  let hvac;
  /** @type {import('../src/api/records').Subdiscipline[]} */
  let subs;
  /** @type {import('../src/api/records').SourceDocument} */
  let splitPdf;
  /** @type {Uint8Array} */
  let splitBytes;
  /** @type {Buffer} */
  let docxBytes;
  /** @type {import('../src/api/records').SourceDocument} */
  let late;
  before(async () => {
    server = await startServer();
    main = await server.invoke('create_project', { name: '导出测试项目', templateId: null });
    elec = await server.invoke('create_discipline', { projectId: main.id, name: 'Elec:Power' });
    hvac = await server.invoke('create_discipline', { projectId: main.id, name: '暖通', exportFolder: 'HVAC' });
    subs = [
      await server.invoke('create_subdiscipline', { disciplineId: hvac.id, name: '冷源' }),
      await server.invoke('create_subdiscipline', { disciplineId: hvac.id, name: '末端' }),
    ];
    splitBytes = await numberedPdf(5);
    splitPdf = await importFile(server, main.id, 'src', 'split.pdf', splitBytes, 5);
    await chapter(server, splitPdf, 'Intro', 2, 3, 'discipline', elec.id);
    await chapter(server, splitPdf, 'Chillers', 4, 5, 'subdiscipline', hvac.id, subs[0].id);
    docxBytes = Buffer.from('PK\u0003\u0004 not really a word file \u0000\u00ff', 'binary');
    const docx = await importFile(server, main.id, 'src', 'b.docx', docxBytes);
    await classify(server, docx, 'project');
    await importFile(server, main.id, 'src', 'loose.pdf', await numberedPdf(1)); // left unclassified
    late = await importFile(server, main.id, 'src', 'late.md', Buffer.from('# 末端设备\n'));
    await classify(server, late, 'subdiscipline', hvac.id, subs[1].id);
  });
  after(async () => {
    await server?.stop();
  });

  it('lists, counts, searches and selects the packages and groups their entries', async () => {
    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    try {
      await openProject(b, server, main.id);
      const p = panel(page);
      assert.deepEqual(
        await p
          .locator('.pkg-group')
          .evaluateAll((gs) =>
            gs.map((g) => [
              g.querySelector('.pkg-group-title')?.textContent,
              g.querySelector('.pkg-group-count')?.textContent,
              [...g.querySelectorAll('.pkg-node')].map((n) => n.textContent),
            ]),
          ),
        [
          ['Elec:Power', '1 包', ['Elec:Power2 份']],
          ['暖通', '2 包', ['冷源2 份', '末端2 份']],
        ],
      );
      // The first package is selected; its entries come grouped by origin.
      await p.locator('.pkg-entry').first().waitFor();
      assert.deepEqual(await stats(page), { 计算包: 3, 当前文件: 2, 待分类: 2, 空包: 0 });
      assert.equal(await p.locator('.pkg-node.is-active').textContent(), 'Elec:Power2 份');
      assert.equal(await p.locator('.pkg-detail-kind').textContent(), '专业预览包');
      assert.equal(await p.locator('.pkg-detail-count').textContent(), '2 份');
      const groups = () =>
        p
          .locator('.pkg-origin')
          .evaluateAll((os) =>
            os.map((o) => [
              o.querySelector('.pkg-origin-head')?.textContent,
              [...o.querySelectorAll('.pkg-entry')].map((e) => [
                e.querySelector('.pkg-entry-name')?.textContent,
                e.querySelector('.pkg-chip')?.textContent,
                e.querySelector('.pkg-entry-pages')?.textContent,
              ]),
            ]),
          );
      assert.deepEqual(await groups(), [
        ['项目级来源', [['b.docx', '整本文档', '原始文档']]],
        ['专业级来源', [['split.pdf - Intro', '章节派生', 'p2-3']]],
      ]);
      await screenshot(page, 'packages-1600x1000');

      // A subdiscipline package: the compact head without a count.
      await p.getByRole('button', { name: /^冷源/ }).click();
      await waitUntil(async () => (await p.locator('.pkg-detail-title').textContent()) === '冷源', { what: 'the 冷源 detail' });
      assert.equal(await p.locator('.pkg-detail-kind').textContent(), '子专业预览包');
      assert.equal(await p.locator('.pkg-detail-count').count(), 0);
      await waitUntil(async () => (await groups()).length === 2, { what: 'the 冷源 entries' });
      assert.deepEqual(
        (await groups()).map((g) => g[0]),
        ['项目级来源', '子专业级来源'],
      );

      // Search: upper case finds lower case within the label; blanks are no search.
      const search = p.getByPlaceholder('搜索专业 / 子专业');
      const clear = p.getByRole('button', { name: '清空搜索' });
      assert.equal(await clear.isDisabled(), true);
      await search.fill('   ');
      assert.equal(await clear.isDisabled(), true);
      assert.equal((await stats(page)).计算包, 3);
      await search.fill('ELEC');
      // The selected 冷源 dropped out: the first remaining package is selected.
      await waitUntil(async () => (await p.locator('.pkg-node.is-active').textContent()) === 'Elec:Power2 份', {
        what: 'reselection',
      });
      assert.equal((await stats(page)).计算包, 1);
      await search.fill('暖通');
      assert.deepEqual(await p.locator('.pkg-node').allTextContents(), ['冷源2 份', '末端2 份']);
      await search.fill('nothing like it');
      assert.equal(await p.locator('.pkg-tree .pkg-notice-title').textContent(), '没有匹配的专业包');
      assert.equal(await p.locator('.pkg-detail .pkg-notice-line').textContent(), '清空搜索后可恢复全部专业与子专业包。');
      assert.equal(await p.getByRole('button', { name: '当前导出' }).isDisabled(), true);
      assert.equal(await p.getByRole('button', { name: '全部导出' }).isDisabled(), false);
      assert.equal((await stats(page)).当前文件, 2, 'the kept selection still counts its entries');
      await clear.click();
      assert.equal(await search.inputValue(), '');
      assert.equal((await stats(page)).计算包, 3);

      // The panel at most 540 px wide (here about 450 px): the tree stacks
      // above the detail; a wider panel (the stacked workspace gives it the
      // full width) puts them side by side.
      const boxOf = async (/** @type {import('playwright-core').Locator} */ l) => {
        const box = await l.boundingBox();
        assert.ok(box);
        return box;
      };
      const boxes = async () => ({
        panel: await boxOf(p),
        tree: await boxOf(p.locator('.pkg-tree')),
        detail: await boxOf(p.locator('.pkg-detail')),
      });
      let bx = await boxes();
      assert.ok(bx.panel.width <= 540, `panel ${bx.panel.width}`);
      assert.ok(bx.detail.y >= bx.tree.y + bx.tree.height - 1, 'the detail stands under the tree');
      assert.ok(bx.tree.height <= 220);
      await page.setViewportSize({ width: 1200, height: 800 });
      await waitUntil(async () => ((await p.boundingBox())?.width ?? 0) > 540, { what: 'the panel at the wider window' });
      bx = await boxes();
      assert.ok(bx.panel.width > 540, `panel ${bx.panel.width}`);
      assert.ok(bx.detail.x >= bx.tree.x + bx.tree.width - 1, 'the detail stands beside the tree');
      assert.equal(Math.round(bx.detail.y), Math.round(bx.tree.y));
      await p.scrollIntoViewIfNeeded();
      await screenshot(page, 'packages-1200x800');
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('"当前导出" writes the package folder and, on a yes, the ZIP archive', async () => {
    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    const base = join(server.home, 'out');
    const zips = join(server.home, 'zips');
    mkdirSync(zips, { recursive: true });
    try {
      await openProject(b, server, main.id);
      // No export folder yet: the folder dialog, whose answer is stored.
      await server.scriptDialogs({ reset: true, open: [base], confirm: [true], save: [join(zips, 'first.zip')] });
      await runExport(page, '当前导出', '导出中...');
      const folder = join(base, 'Elec_Power');
      assert.deepEqual(readdirSync(folder).sort(), ['b.docx', 'split - Intro.pdf']);
      assert.deepEqual(await pageNumbers(join(folder, 'split - Intro.pdf')), ['2', '3']);
      assert.ok(readFileSync(join(folder, 'b.docx')).equals(docxBytes));
      let calls = await server.dialogCalls();
      assert.deepEqual(
        calls.map((c) => c.kind),
        ['open', 'confirm', 'save'],
      );
      assert.equal(calls[1].message, '是否将当前预览包目录打包为 ZIP？');
      // No ZIP folder yet: the dialog proposes the export folder, not the
      // server's working folder (a scratch folder here).
      assert.deepEqual(calls[2].options, {
        defaultPath: join(base, 'Elec_Power.zip'),
        filters: [{ name: 'ZIP', extensions: ['zip'] }],
      });
      assert.deepEqual(
        readdirSync(server.workDir).filter((n) => n.endsWith('.zip')),
        [],
      );
      assert.deepEqual(zipEntries(join(zips, 'first.zip')), ['Elec_Power/b.docx', 'Elec_Power/split - Intro.pdf']);
      assert.ok(unzipFile(join(zips, 'first.zip'), 'Elec_Power/b.docx').equals(docxBytes));
      let s = await storedSettings(page);
      assert.equal(s.defaultExportDirectory, base);
      assert.equal(s.defaultZipDirectory, zips);

      // The next export asks for no folder and names the archive after the label.
      await panel(page).getByRole('button', { name: /^冷源/ }).click();
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(page, '当前导出', '导出中...');
      calls = await server.dialogCalls();
      assert.deepEqual(
        calls.map((c) => c.kind),
        ['confirm'],
      );
      assert.deepEqual(readdirSync(join(base, 'HVAC', '冷源')).sort(), ['b.docx', 'split - Chillers.pdf']);
      assert.deepEqual(await pageNumbers(join(base, 'HVAC', '冷源', 'split - Chillers.pdf')), ['4', '5']);
      assert.deepEqual(zipEntries(join(zips, '暖通 _ 冷源.zip')), ['冷源/b.docx', '冷源/split - Chillers.pdf']);

      // A no makes no archive; with the question off nothing is asked.
      rmSync(join(zips, '暖通 _ 冷源.zip'));
      await server.scriptDialogs({ reset: true, confirm: [false] });
      await runExport(page, '当前导出', '导出中...');
      assert.deepEqual(
        (await server.dialogCalls()).map((c) => c.kind),
        ['confirm'],
      );
      await page.evaluate((k) => {
        const v = JSON.parse(localStorage.getItem(k) ?? 'null');
        localStorage.setItem(k, JSON.stringify({ ...v, promptZipAfterExport: false }));
      }, SETTINGS_KEY);
      await openProject(b, server, main.id, await storedSettings(page));
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(page, '当前导出', '导出中...');
      assert.deepEqual(await server.dialogCalls(), []);
      assert.equal(existsSync(join(zips, '暖通 _ 冷源.zip')), false);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('"全部导出" asks for the folder once, writes every package, asks no ZIP question, and writes nothing when a file is missing', async () => {
    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    const base = join(server.home, 'all');
    try {
      await openProject(b, server, main.id, { promptZipAfterExport: true });
      await server.scriptDialogs({ reset: true, open: [base], confirm: [true, true, true] });
      await runExport(page, '全部导出', '全部导出中...');
      assert.deepEqual(
        (await server.dialogCalls()).map((c) => c.kind),
        ['open'],
      );
      assert.equal((await storedSettings(page)).defaultExportDirectory, base);
      assert.deepEqual(readdirSync(base).sort(), ['Elec_Power', 'HVAC']);
      assert.deepEqual(readdirSync(join(base, 'Elec_Power')).sort(), ['b.docx', 'split - Intro.pdf']);
      assert.deepEqual(readdirSync(join(base, 'HVAC')).sort(), ['冷源', '末端']);
      assert.deepEqual(readdirSync(join(base, 'HVAC', '末端')).sort(), ['b.docx', 'late.md']);
      assert.deepEqual(await pageNumbers(join(base, 'HVAC', '冷源', 'split - Chillers.pdf')), ['4', '5']);

      // A file of the last package goes missing: every entry is checked
      // before the first file is written, so nothing of the run is written.
      rmSync(base, { recursive: true });
      const moved = `${late.file_path}.moved`;
      execFileSync('mv', [late.file_path, moved]);
      try {
        await server.scriptDialogs({ reset: true });
        await runExport(page, '全部导出', '全部导出中...');
        await waitUntil(async () => (await messages(server)).length === 1, { what: 'the failure message' });
        const [text] = await messages(server);
        assert.match(text, /^全部导出失败: 源文件无法读取: late\.md: /);
        assert.equal(existsSync(base), false);
      } finally {
        execFileSync('mv', [moved, late.file_path]);
      }
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows the files written of the total and the package while an export runs, then a notice that goes by itself', async () => {
    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    const base = join(server.home, 'followed');
    try {
      await openProject(b, server, main.id, { defaultExportDirectory: base, promptZipAfterExport: false });
      await server.scriptDialogs({ reset: true });
      // The run's second write is held, to see the line between two files.
      /** @type {() => void} */
      let release = () => {};
      const held = new Promise((ok) => (release = () => ok(undefined)));
      let writes = 0;
      await page.route('**/__ipc/invoke', async (route) => {
        const body = route.request().postDataBuffer()?.toString('latin1') ?? '';
        const write =
          body.includes('"extract_pdf_chapters"') ||
          (body.includes('"copy_document_file"') && body.includes('"checkOnly":false'));
        if (write && ++writes === 2) await held;
        return route.continue();
      });
      await panel(page).getByRole('button', { name: '全部导出', exact: true }).click();
      const line = panel(page).locator('[data-export="progress"]');
      await line.filter({ hasText: /^已导出 1\/\d+ · / }).waitFor();
      const [, total] = /** @type {RegExpMatchArray} */ ((await line.textContent())?.match(/^已导出 1\/(\d+) · (.+)$/));
      assert.ok(await panel(page).getByRole('button', { name: '全部导出中...', exact: true }).isDisabled());
      await screenshot(page, 'export-progress');
      release();
      const notice = panel(page).locator('[data-export="done"]');
      await notice.waitFor();
      await page.unroute('**/__ipc/invoke');
      const files = readdirSync(base, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).length;
      assert.equal(Number(total), files);
      assert.equal(await notice.textContent(), `已导出 ${files} 个文件到 ${base}`);
      assert.equal(await line.count(), 0);
      assert.ok(await panel(page).getByRole('button', { name: '全部导出', exact: true }).isEnabled());
      await screenshot(page, 'export-done-notice');
      await notice.waitFor({ state: 'detached', timeout: 60_000 });

      // "当前导出" names its package folder.
      await runExport(page, '当前导出', '导出中...');
      await panel(page)
        .locator('[data-export="done"]', { hasText: `已导出 2 个文件到 ${join(base, 'Elec_Power')}` })
        .waitFor();
      // Success is no message box.
      assert.deepEqual(await server.dialogCalls(), []);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('keeps colliding names apart, refuses encrypted chapters and exports an empty package without the ZIP question', async () => {
    const project = await server.invoke('create_project', { name: '重名与加密导出', templateId: null });
    const docs = await server.invoke('create_discipline', { projectId: project.id, name: 'Docs' });
    const locked = await server.invoke('create_discipline', { projectId: project.id, name: 'Locked' });
    const empty = await server.invoke('create_discipline', { projectId: project.id, name: 'Empty' });
    const one = await numberedPdf(1);
    const two = await numberedPdf(2);
    await classify(server, await importFile(server, project.id, 'm/x', 'a.pdf', one), 'discipline', docs.id);
    await classify(server, await importFile(server, project.id, 'm/y', 'a.pdf', two, 2), 'discipline', docs.id);
    const plain = join(server.home, 'm', 'plain.pdf');
    writeFileSync(plain, await numberedPdf(3));
    const lockedPath = join(server.home, 'm', 'locked.pdf');
    execFileSync('qpdf', ['--object-streams=disable', '--encrypt', 'user', 'owner', '256', '--', plain, lockedPath]);
    const lockedBytes = readFileSync(lockedPath);
    const lockedDoc = await server.invoke('import_pdf', {
      projectId: project.id,
      filePath: lockedPath,
      fileName: 'locked.pdf',
      pageCount: 3,
      fileSize: lockedBytes.length,
      md5: md5(lockedBytes),
    });
    await chapter(server, lockedDoc, 'Part', 1, 2, 'discipline', locked.id);
    void empty;

    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    const base = join(server.home, 'collision-exports');
    try {
      await openProject(b, server, project.id, { defaultExportDirectory: base, promptZipAfterExport: true });
      // The selected package's entries arrive after its node is shown.
      await waitUntil(async () => (await stats(page)).当前文件 === 2, { what: 'the entries of the first package' });
      assert.deepEqual(await stats(page), { 计算包: 3, 当前文件: 2, 待分类: 1, 空包: 1 });
      await server.scriptDialogs({ reset: true, confirm: [false] });
      await runExport(page, '当前导出', '导出中...');
      assert.deepEqual(readdirSync(join(base, 'Docs')).sort(), ['a (2).pdf', 'a.pdf']);
      assert.ok(readFileSync(join(base, 'Docs', 'a.pdf')).equals(Buffer.from(one)));
      assert.ok(readFileSync(join(base, 'Docs', 'a (2).pdf')).equals(Buffer.from(two)));

      await panel(page)
        .getByRole('button', { name: /^Locked/ })
        .click();
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(page, '当前导出', '导出中...');
      await waitUntil(async () => (await messages(server)).length === 1, { what: 'the failure message' });
      assert.deepEqual(await messages(server), ['导出失败: 文件已加密，无法提取章节页面: locked.pdf']);
      assert.equal(existsSync(join(base, 'Locked')), false);
      assert.equal(
        (await server.dialogCalls()).some((c) => c.kind === 'confirm'),
        false,
      );

      await panel(page)
        .getByRole('button', { name: /^Empty/ })
        .click();
      await waitUntil(async () => (await stats(page)).当前文件 === 0, { what: 'the empty package' });
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(page, '当前导出', '导出中...');
      assert.deepEqual(await server.dialogCalls(), []);
      assert.equal(existsSync(join(base, 'Empty')), false);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows the empty-state card for a project without packages', async () => {
    const project = await server.invoke('create_project', { name: '空项目', templateId: null });
    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    try {
      await page.goto(server.url);
      await waitForStart(page);
      await page.evaluate(([k, id]) => localStorage.setItem(k, String(id)), /** @type {const} */ ([PROJECT_KEY, project.id]));
      await page.reload();
      await waitForStart(page);
      const p = panel(page);
      await p.locator('.pkg-empty-card').waitFor();
      assert.equal(await p.locator('.pkg-notice-title').textContent(), '还没有计算文档包');
      assert.equal(await p.getByRole('button', { name: '全部导出' }).isDisabled(), true);
      assert.equal(await p.getByRole('button', { name: '当前导出' }).isDisabled(), true);
      assert.deepEqual(await stats(page), { 计算包: 0, 当前文件: 0, 待分类: 0, 空包: 0 });
      await screenshot(page, 'packages-empty');
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });
});

describe('exports that keep every file of the user', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
  });

  it('"全部导出" keeps two packages apart in a shared folder and writes a project-level document there once', async () => {
    const project = await server.invoke('create_project', { name: '共用目录', templateId: null });
    const a = await server.invoke('create_discipline', { projectId: project.id, name: 'A', exportFolder: 'shared' });
    const bd = await server.invoke('create_discipline', { projectId: project.id, name: 'B', exportFolder: 'shared' });
    const one = await numberedPdf(1);
    const three = await numberedPdf(3);
    await classify(server, await importFile(server, project.id, 's/a', 'X.pdf', one), 'discipline', a.id);
    await classify(server, await importFile(server, project.id, 's/b', 'X.pdf', three, 3), 'discipline', bd.id);
    const common = await numberedPdf(2);
    await classify(server, await importFile(server, project.id, 's', 'common.pdf', common, 2), 'project');

    const b = await openBrowser({ width: 1600, height: 1000 });
    const base = join(server.home, 'shared-out');
    try {
      await openProject(b, server, project.id, { defaultExportDirectory: base });
      await server.scriptDialogs({ reset: true });
      await runExport(b.page, '全部导出', '全部导出中...');
      assert.deepEqual(await server.dialogCalls(), []);
      const folder = join(base, 'shared');
      assert.deepEqual(readdirSync(folder).sort(), ['X (2).pdf', 'X.pdf', 'common.pdf']);
      assert.deepEqual([await pdfPages(join(folder, 'X.pdf')), await pdfPages(join(folder, 'X (2).pdf'))], [1, 3]);
      assert.ok(readFileSync(join(folder, 'X.pdf')).equals(Buffer.from(one)));
      assert.ok(readFileSync(join(folder, 'X (2).pdf')).equals(Buffer.from(three)));
      assert.ok(readFileSync(join(folder, 'common.pdf')).equals(Buffer.from(common)));

      // Again: the same names, nothing counted as stale.
      await runExport(b.page, '全部导出', '全部导出中...');
      assert.deepEqual(await server.dialogCalls(), []);
      assert.deepEqual(readdirSync(folder).sort(), ['X (2).pdf', 'X.pdf', 'common.pdf']);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('asks before a re-export about files that no longer belong to the package; yes leaves the folder and the ZIP with exactly its entries', async () => {
    const project = await server.invoke('create_project', { name: '重新导出', templateId: null });
    const d1 = await server.invoke('create_discipline', { projectId: project.id, name: 'D1', exportFolder: 'd1' });
    const d2 = await server.invoke('create_discipline', { projectId: project.id, name: 'D2', exportFolder: 'd2' });
    const splitPdf = await importFile(server, project.id, 'r', 'split.pdf', await numberedPdf(5), 5);
    await chapter(server, splitPdf, 'One', 1, 2, 'discipline', d1.id);
    const two = await chapter(server, splitPdf, 'Two', 3, 5, 'discipline', d1.id);

    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    const base = join(server.home, 'again');
    const zips = join(server.home, 'again-zips');
    mkdirSync(zips, { recursive: true });
    const folder = join(base, 'd1');
    const zip = join(zips, 'D1.zip');
    try {
      await openProject(b, server, project.id, {
        defaultExportDirectory: base,
        defaultZipDirectory: zips,
        promptZipAfterExport: true,
      });
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(page, '当前导出', '导出中...');
      assert.deepEqual(await questions(server), ['是否将当前预览包目录打包为 ZIP？']);
      assert.deepEqual(readdirSync(folder).sort(), ['split - One.pdf', 'split - Two.pdf']);
      assert.deepEqual(zipEntries(zip), ['d1/split - One.pdf', 'd1/split - Two.pdf']);

      // "Two" moves to the other discipline; a no keeps its old file, which
      // the archive then holds as the folder does.
      await server.invoke('update_section_classification', {
        id: two.id,
        classificationLevel: 'discipline',
        disciplineId: d2.id,
        subdisciplineId: null,
      });
      const question = `导出目录中有 1 个不属于当前包的文件（${folder}）。是否先将这些文件移到回收站再导出？`;
      await server.scriptDialogs({ reset: true, confirm: [false, true] });
      await runExport(page, '当前导出', '导出中...');
      assert.deepEqual(await questions(server), [question, '是否将当前预览包目录打包为 ZIP？']);
      assert.deepEqual(readdirSync(folder).sort(), ['split - One.pdf', 'split - Two.pdf']);
      assert.deepEqual(zipEntries(zip), ['d1/split - One.pdf', 'd1/split - Two.pdf']);

      // A yes moves just that file to the trash: not a folder inside, nothing outside.
      mkdirSync(join(folder, 'kept'), { recursive: true });
      writeFileSync(join(folder, 'kept', 'inner.pdf'), 'inner');
      writeFileSync(join(base, 'beside.txt'), 'beside');
      await server.scriptDialogs({ reset: true, confirm: [true, true] });
      await runExport(page, '当前导出', '导出中...');
      assert.deepEqual(await questions(server), [question, '是否将当前预览包目录打包为 ZIP？']);
      assert.deepEqual(readdirSync(folder).sort(), ['kept', 'split - One.pdf']);
      const trash = join(server.home, '.local', 'share', 'Trash');
      assert.deepEqual(await pageNumbers(join(trash, 'files', 'split - Two.pdf')), ['3', '4', '5']);
      assert.match(readFileSync(join(trash, 'info', 'split - Two.pdf.trashinfo'), 'utf8'), /^\[Trash Info\]\nPath=/);
      assert.deepEqual(await pageNumbers(join(folder, 'split - One.pdf')), ['1', '2']);
      assert.deepEqual(zipEntries(zip), ['d1/kept/', 'd1/kept/inner.pdf', 'd1/split - One.pdf']);
      assert.equal(readFileSync(join(base, 'beside.txt'), 'utf8'), 'beside');
      rmSync(join(folder, 'kept'), { recursive: true });

      // "全部导出": one question for every package folder, with the total
      // and the first folder holding such files.
      await openProject(b, server, project.id, await storedSettings(page));
      writeFileSync(join(folder, 'old.pdf'), 'old');
      mkdirSync(join(base, 'd2'), { recursive: true });
      writeFileSync(join(base, 'd2', 'stray.pdf'), 'stray');
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(page, '全部导出', '全部导出中...');
      assert.deepEqual(await questions(server), [
        `导出目录中有 2 个不属于当前包的文件（${folder}）。是否先将这些文件移到回收站再导出？`,
      ]);
      assert.deepEqual(readdirSync(folder), ['split - One.pdf']);
      assert.deepEqual(readdirSync(join(base, 'd2')), ['split - Two.pdf']);
      assert.deepEqual(await pageNumbers(join(base, 'd2', 'split - Two.pdf')), ['3', '4', '5']);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('a failed ZIP export leaves the older archive byte for byte and no temporary file', async () => {
    const project = await server.invoke('create_project', { name: '压缩失败', templateId: null });
    const z = await server.invoke('create_discipline', { projectId: project.id, name: 'Z' });
    await classify(server, await importFile(server, project.id, 'z', 'z.pdf', await numberedPdf(2), 2), 'discipline', z.id);

    const b = await openBrowser({ width: 1600, height: 1000 });
    const base = join(server.home, 'zip-out');
    const zips = join(server.home, 'zip-zips');
    mkdirSync(zips, { recursive: true });
    const zip = join(zips, 'Z.zip');
    try {
      await openProject(b, server, project.id, {
        defaultExportDirectory: base,
        defaultZipDirectory: zips,
        promptZipAfterExport: true,
      });
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(b.page, '当前导出', '导出中...');
      const older = readFileSync(zip);
      assert.deepEqual(zipEntries(zip), ['Z/z.pdf']);

      // A file of the folder that cannot be packed: its entry name (the
      // path below the folder, 270 levels of 250-byte names) is longer than
      // a ZIP entry can name (the folders first), so the archive fails part way, after its
      // temporary file was begun. Made with relative steps (the whole path
      // is past what the system takes in one call) and removed the same way.
      const deep = join(base, 'Z', 'deep');
      mkdirSync(deep);
      execFileSync('bash', [
        '-c',
        'cd "$1" && for i in $(seq 270); do mkdir "$2" && cd "$2" || exit 1; done && printf %s %PDF > f.pdf',
        'deep',
        deep,
        'd'.repeat(250),
      ]);
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(b.page, '当前导出', '导出中...');
      assert.deepEqual(await waitForMessages(server, 1), ['导出失败: 写入ZIP目录失败: ZIP 写入参数无效']);
      assert.ok(readFileSync(zip).equals(older), 'the older archive is unchanged');
      assert.deepEqual(readdirSync(zips), ['Z.zip']);

      // Without an older archive, nothing is left at all.
      rmSync(zip);
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(b.page, '当前导出', '导出中...');
      await waitForMessages(server, 1);
      assert.deepEqual(readdirSync(zips), []);
      assert.deepEqual(b.errors, []);
    } finally {
      execFileSync('rm', ['-rf', join(base, 'Z', 'deep')]);
      await b.close();
    }
  });

  it('a chapter past the end of its re-linked file fails with its pages and writes nothing of the package', async () => {
    const project = await server.invoke('create_project', { name: '重新关联', templateId: null });
    const l = await server.invoke('create_discipline', { projectId: project.id, name: 'L' });
    await classify(server, await importFile(server, project.id, 'l', 'first.pdf', await numberedPdf(1)), 'discipline', l.id);
    const long = await importFile(server, project.id, 'l', 'long.pdf', await numberedPdf(40), 40);
    await chapter(server, long, 'Part', 27, 34, 'discipline', l.id);
    await chapter(server, long, 'Later', 35, 36, 'discipline', l.id);
    const shorter = join(server.home, 'l', 'shorter.pdf');
    writeFileSync(shorter, await numberedPdf(17));
    await server.invoke('relink_document', { id: long.id, newFilePath: shorter });

    const b = await openBrowser({ width: 1600, height: 1000 });
    const base = join(server.home, 'relinked');
    try {
      await openProject(b, server, project.id, { defaultExportDirectory: base, promptZipAfterExport: true });
      await server.scriptDialogs({ reset: true, confirm: [true] });
      await runExport(b.page, '当前导出', '导出中...');
      assert.deepEqual(await waitForMessages(server, 1), ['导出失败: 章节页码超出文件页数: long.pdf p27-34（共 17 页）']);
      // Checked before anything is written: not even the entry before it; no ZIP question.
      assert.equal(existsSync(join(base, 'L')), false);
      assert.deepEqual(await questions(server), []);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });
});
