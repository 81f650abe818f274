// Importing files and folders from the toolbar into the current project:
// real files below the test's home folder, the real database, dialogs
// answered by the scripted provider.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, renameSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { md5sum, runImport, writeFile, writePdf } from './importHelpers.mjs';
import { stepCount, waitForStep, waitUntil } from './managerSupport.mjs';

/** @typedef {import('./harness.mjs').DialogCall} DialogCall */

const rowTexts = (/** @type {import('./harness.mjs').Page} */ page) =>
  page.locator('.doc-row').evaluateAll((rows) =>
    rows.map((r) => ({
      name: r.querySelector('.doc-name')?.textContent,
      meta: r.querySelector('.doc-meta')?.textContent,
      type: r.querySelector('.doc-type-icon')?.getAttribute('title'),
      unchaptered: !!r.querySelector('.unchaptered-badge'),
      chip: r.querySelector('.status-chip')?.textContent,
    })),
  );

const messagesOf = (/** @type {DialogCall[]} */ calls) => calls.filter((c) => c.kind === 'message').map((c) => c.message);
const confirmsOf = (/** @type {DialogCall[]} */ calls) => calls.filter((c) => c.kind === 'confirm').map((c) => c.message);

describe('document import', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  /** @type {import('./harness.mjs').Page} */
  let page;
  /** @type {import('../src/api/records').Project} */
  let project;
  before(async () => {
    server = await startServer();
    project = await server.invoke('create_project', { name: '导入测试项目', templateId: null });
    b = await openBrowser({ width: 1500, height: 900 });
    page = b.page;
    await page.goto(server.url);
    await waitForStart(page);
  });
  after(async () => {
    await b?.close();
    await server?.stop();
  });

  it('imports a PDF, a Word file and a Markdown file with their facts', async () => {
    const dir = join(server.home, '投标资料');
    const pdf = await writePdf(join(dir, '技术标.pdf'), 5, { cjk: true });
    const docx = writeFile(join(dir, '商务标.docx'), Buffer.from('PK\u0003\u0004 not really a zip'));
    const md = writeFile(join(dir, 'README.md'), Buffer.from('# 说明\n\n正文'));
    assert.ok(await page.getByText('资料池还是空的').isVisible());

    // Hold the first record (the run's first file is recorded alone, at
    // once) to see the run's state in the toolbar.
    /** @type {() => void} */
    let release = () => {};
    const held = new Promise((ok) => (release = () => ok(undefined)));
    let holding = true;
    await page.route('**/__ipc/invoke', async (route) => {
      if (holding && route.request().postDataBuffer()?.includes('"import_pdfs"')) {
        holding = false;
        await held;
      }
      return route.continue();
    });
    await server.scriptDialogs({ reset: true, open: [[pdf, docx, md]] });
    await page.locator('.toolbar').getByRole('button', { name: '导入文件' }).click();
    await page.locator('.progress-pill', { hasText: '1/3 · 技术标.pdf' }).waitFor();
    const busy = page.locator('.toolbar').getByRole('button', { name: '导入中…' });
    assert.ok(await busy.isDisabled());
    assert.ok(await page.locator('.toolbar').getByRole('button', { name: '文件夹' }).isDisabled());
    await screenshot(page, 'import-progress');
    const runs = await stepCount(page, 'importRuns');
    release();
    await waitForStep(page, 'importRuns', runs);
    await page.unroute('**/__ipc/invoke');
    assert.equal(await page.locator('.progress-pill').count(), 0);

    const calls = await server.dialogCalls();
    assert.deepEqual(calls[0].options.filters, [
      {
        name: '支持的文档格式',
        extensions: ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'csv', 'ppt', 'pptx', 'dwg', 'md', 'markdown'],
      },
    ]);
    assert.equal(calls[0].options.multiple, true);
    assert.deepEqual(messagesOf(calls), []);

    // One folder holds all three, so they sit at the root, sorted by the
    // page's zh-CN collation (Han before Latin letters).
    const rel = (/** @type {string} */ name) => `${dir.replace(/^\//, '')}/${name}`;
    assert.deepEqual(await rowTexts(page), [
      { name: '技术标.pdf', meta: `${rel('技术标.pdf')} · 5 页`, type: 'PDF', unchaptered: true, chip: '未分类' },
      { name: '商务标.docx', meta: `${rel('商务标.docx')} · Word`, type: 'Word', unchaptered: false, chip: '未分类' },
      { name: 'README.md', meta: `${rel('README.md')} · MD`, type: 'MD', unchaptered: false, chip: '未分类' },
    ]);
    const filters = await page.locator('.filter-button').allTextContents();
    assert.deepEqual(filters, ['全部 3', '未分类 3', '自动 0', '人工 0']);
    assert.equal(await page.locator('.source-progress-value').textContent(), '0 / 3 (0%)');
    assert.equal(await page.locator('.queue-head').textContent(), '待处理分类3 份');
    // The queue keeps the import order.
    assert.deepEqual(await page.locator('.queue-name').allTextContents(), ['技术标.pdf', '商务标.docx', 'README.md']);
    assert.equal(await page.locator('.folder-head').count(), 0);

    const stored = await server.invoke('list_documents', { projectId: project.id });
    assert.deepEqual(
      stored.map((d) => [d.file_path, d.file_name, d.page_count, d.file_size, d.md5]),
      [pdf, docx, md].map((p) => [p, p.split('/').at(-1), p === pdf ? 5 : 0, statSync(p).size, md5sum(p)]),
    );
    await screenshot(page, 'import-three-files');
    assert.deepEqual(b.errors, []);
  });

  it('ends a run at a broken PDF, keeping the files before it', async () => {
    const dir = join(server.home, '坏文件');
    const good1 = await writePdf(join(dir, 'good-1.pdf'), 2, { tag: 'g1' });
    const broken = writeFile(join(dir, 'broken.pdf'), Buffer.from('%PDX-1.7 this is not a PDF file'));
    const good2 = await writePdf(join(dir, 'good-2.pdf'), 3, { tag: 'g2' });
    const calls = await runImport(page, server, { open: [good1, broken, good2] });
    const messages = messagesOf(calls);
    assert.deepEqual(messages, ['导入失败: broken.pdf: 不是 PDF 文件（其余 1 个文件未导入）']);
    const names = (await server.invoke('list_documents', { projectId: project.id })).map((d) => d.file_name);
    assert.ok(names.includes('good-1.pdf'));
    assert.ok(!names.includes('broken.pdf') && !names.includes('good-2.pdf'));
    await page.locator('.doc-name', { hasText: 'good-1.pdf' }).waitFor();
    assert.equal(await page.locator('.doc-row').count(), 4);
  });

  it('asks once about a copy of an imported file in a folder: no skips it, yes relinks it', async () => {
    const tender = join(server.home, '招标文件夹');
    await writePdf(join(tender, '电气', '配电.pdf'), 3, { tag: 'e' });
    await writePdf(join(tender, '暖通', '空调', '冷源.pdf'), 4, { tag: 'h' });
    writeFile(join(tender, '说明.txt'), Buffer.from('not listed'));
    const original = join(server.home, '投标资料', '技术标.pdf');
    const copy = writeFile(join(tender, '副本', '技术标-副本.pdf'), readFileSync(original));

    let calls = await runImport(page, server, { button: '文件夹', open: tender, confirm: [false] });
    assert.deepEqual(confirmsOf(calls), ['该文件已导入: 技术标.pdf\n是否重新关联？']);
    assert.deepEqual(messagesOf(calls), []);
    // Imported in the listing's byte order of relative paths (副本, 暖通, 电气).
    let docs = await server.invoke('list_documents', { projectId: project.id });
    assert.deepEqual(
      docs.filter((d) => d.file_path.startsWith(tender)).map((d) => [d.file_name, d.page_count]),
      [
        ['冷源.pdf', 4],
        ['配电.pdf', 3],
      ],
    );
    assert.deepEqual(await page.locator('.queue-name').evaluateAll((e) => e.slice(-2).map((x) => x.textContent)), [
      '冷源.pdf',
      '配电.pdf',
    ]);
    assert.equal(docs.filter((d) => d.md5 === md5sum(original)).length, 1);
    assert.equal(await page.locator('.doc-row').count(), 6);

    // The original moves away; the check marks it; importing the copy and
    // answering yes points the document at the copy and clears the mark.
    renameSync(original, `${original}.moved`);
    await page.getByRole('button', { name: '检查' }).click();
    const row = page.locator('.doc-row', { has: page.locator('.doc-name', { hasText: /^技术标\.pdf$/ }) });
    await row.locator('.stale-mark').waitFor();
    calls = await runImport(page, server, { open: [copy], confirm: [true] });
    assert.deepEqual(confirmsOf(calls), ['该文件已导入: 技术标.pdf\n是否重新关联？']);
    docs = await server.invoke('list_documents', { projectId: project.id });
    const same = docs.filter((d) => d.md5 === md5sum(copy));
    assert.deepEqual(
      same.map((d) => [d.file_name, d.file_path]),
      [['技术标.pdf', copy]],
    );
    assert.equal(await page.locator('.doc-row').count(), 6);
    await row.locator('.stale-mark').waitFor({ state: 'detached' });
    assert.ok((await row.locator('.doc-meta').textContent())?.includes('副本/技术标-副本.pdf'));
    await screenshot(page, 'import-folder-tree');
  });

  it('reports a folder without PDF files', async () => {
    const empty = writeFile(join(server.home, '无PDF', 'a.docx'), Buffer.from('x'));
    const calls = await runImport(page, server, { button: '文件夹', open: dirname(empty) });
    assert.deepEqual(messagesOf(calls), ['该文件夹中没有支持的文档']);
    assert.equal(await page.locator('.doc-row').count(), 6);
    assert.deepEqual(b.errors, []);
  });

  it('ends a folder run at a file that is no PDF, naming it and how many files were not attempted', async () => {
    const dir = join(server.home, '混合文件夹');
    await writePdf(join(dir, '01-good.pdf'), 2, { tag: 'm1' });
    writeFile(join(dir, '02-坏.pdf'), Buffer.from('<html>this is not a PDF file</html>'));
    await writePdf(join(dir, '03-later.pdf'), 1, { tag: 'm3' });
    await writePdf(join(dir, 'sub', '04-later.pdf'), 1, { tag: 'm4' });
    const calls = await runImport(page, server, { button: '文件夹', open: dir });
    assert.deepEqual(messagesOf(calls), ['导入失败: 02-坏.pdf: 不是 PDF 文件（其余 2 个文件未导入）']);
    const names = (await server.invoke('list_documents', { projectId: project.id })).map((d) => d.file_name);
    assert.ok(names.includes('01-good.pdf'));
    assert.ok(!names.some((n) => ['02-坏.pdf', '03-later.pdf', '04-later.pdf'].includes(n)));
    await page.locator('.doc-name', { hasText: '01-good.pdf' }).waitFor();
    assert.equal(await page.locator('.doc-row').count(), 7);
    assert.deepEqual(b.errors, []);
  });

  it('imports encrypted PDFs: an owner password only with its page count, a user password with none', async () => {
    const dir = join(server.home, '加密');
    const plain = await writePdf(join(dir, 'plain', 'p.pdf'), 3, { tag: 'enc' });
    const owner = join(dir, 'owner.pdf');
    const user = join(dir, 'user.pdf');
    execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--', plain, owner]);
    execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', plain, user]);
    const calls = await runImport(page, server, { open: [owner, user] });
    assert.deepEqual(messagesOf(calls), []);
    const stored = await server.invoke('list_documents', { projectId: project.id });
    const byName = Object.fromEntries(stored.map((d) => [d.file_name, d]));
    assert.equal(byName['owner.pdf'].page_count, 3);
    assert.equal(byName['owner.pdf'].md5, md5sum(owner));
    assert.equal(byName['user.pdf'].md5, md5sum(user));
    assert.equal(byName['user.pdf'].file_size, statSync(user).size);
    // Its pages cannot be counted without the password.
    assert.equal(byName['user.pdf'].page_count, 0);
    assert.deepEqual(b.errors, []);
  });

  it('a re-run of a folder import that stopped half way asks nothing about the files it already imported', async () => {
    const dir = join(server.home, '续传');
    const paths = [];
    for (const name of ['01.pdf', '02.pdf', '04.pdf']) paths.push(await writePdf(join(dir, name), 2, { tag: `r${name}` }));
    const broken = writeFile(join(dir, '03-坏.pdf'), Buffer.from('%PDX not yet a PDF'));
    let calls = await runImport(page, server, { button: '文件夹', open: dir });
    assert.deepEqual(messagesOf(calls), ['导入失败: 03-坏.pdf: 不是 PDF 文件（其余 1 个文件未导入）']);
    const below = async () =>
      (await server.invoke('list_documents', { projectId: project.id })).filter((d) => d.file_path.startsWith(`${dir}/`));
    assert.deepEqual(
      (await below()).map((d) => d.file_name),
      ['01.pdf', '02.pdf'],
    );

    // The damaged file is replaced; the same folder again.
    await writePdf(broken, 3, { tag: 'fixed' });
    await page.evaluate(() => {
      window.__pillTexts = [];
      new MutationObserver(() => {
        const text = document.querySelector('.progress-pill')?.textContent;
        if (text && window.__pillTexts.at(-1) !== text) window.__pillTexts.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    calls = await runImport(page, server, { button: '文件夹', open: dir });
    assert.deepEqual(confirmsOf(calls), []);
    assert.deepEqual(messagesOf(calls), []);
    assert.deepEqual(
      (await below()).map((d) => [d.file_name, d.page_count]),
      [
        ['01.pdf', 2],
        ['02.pdf', 2],
        ['03-坏.pdf', 3],
        ['04.pdf', 2],
      ],
    );
    // The run says how many it found already imported, and the word goes.
    await waitUntil(async () => (await page.evaluate(() => window.__pillTexts)).includes('2 个文件已导入过，已跳过'), {
      what: 'the word at the end of the run',
    });
    await page.locator('.progress-pill').waitFor({ state: 'detached', timeout: 60_000 });
    assert.deepEqual(b.errors, []);
  });
});
