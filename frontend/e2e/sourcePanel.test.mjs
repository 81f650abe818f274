// The source panel over a project of real files: the folder tree with its
// counts and bars, search, filters and Ctrl+F, quick classification, the
// file check and relink, dragging rows, chapter edit and delete, document
// delete.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { renameSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { waitForMessages, waitUntil } from './managerSupport.mjs';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { md5sum, writeFile, writePdf } from './importHelpers.mjs';

const dbPath = (/** @type {string} */ home) => join(home, '.config', 'com.brackwater.quillstone', 'quillstone.db');

describe('source panel', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  /** @type {import('./harness.mjs').Page} */
  let page;
  /** @type {import('../src/api/records').Project} */
  let project;
  /** @type {Record<string, import('../src/api/records').SourceDocument>} */
  const docs = {};
  /** @type {string[]} */
  const commands = [];
  /** @type {Record<string, import('../src/api/records').Discipline>} */
  const disciplines = {};
  /** @type {string} */
  let root;

  const row = (/** @type {string} */ name) =>
    page.locator('.doc-row', { has: page.locator('.doc-name', { hasText: new RegExp(`^${name.replace('.', '\\.')}$`) }) });
  const head = (/** @type {string} */ name) => row(name).locator('.doc-head');
  const names = (/** @type {import('playwright-core').Locator} */ loc) => loc.locator('.doc-name').allTextContents();
  const sent = (/** @type {string} */ cmd) => commands.filter((c) => c === cmd).length;

  before(async () => {
    server = await startServer();
    project = await server.invoke('create_project', { name: '资料池测试', templateId: null });
    for (const name of ['电气', '暖通']) {
      disciplines[name] = await server.invoke('create_discipline', { projectId: project.id, name, exportFolder: null });
    }
    root = join(server.home, 'tender');
    /** @type {[string, string, number][]} */
    const files = [
      ['a.pdf', await writePdf(join(root, '电气', '配电', 'a.pdf'), 3, { tag: 'a' }), 3],
      ['b.pdf', await writePdf(join(root, '电气', 'b.pdf'), 2, { tag: 'b' }), 2],
      ['c.pdf', await writePdf(join(root, '暖通', 'c.pdf'), 4, { tag: 'c' }), 4],
      ['d.docx', writeFile(join(root, '暖通', 'd.docx'), Buffer.from('docx')), 0],
      ['说明.md', writeFile(join(root, '说明.md'), Buffer.from('# 说明')), 0],
    ];
    for (const [fileName, filePath, pageCount] of files) {
      docs[fileName] = await server.invoke('import_pdf', {
        projectId: project.id,
        filePath,
        fileName,
        pageCount,
        fileSize: statSync(filePath).size,
        md5: md5sum(filePath),
      });
    }
    await server.invoke('update_document_classification', {
      id: docs['a.pdf'].id,
      classificationLevel: 'discipline',
      disciplineId: disciplines['电气'].id,
      subdisciplineId: null,
    });
    execFileSync('sqlite3', [
      dbPath(server.home),
      `UPDATE source_documents SET classification_status = 'auto_matched' WHERE id = ${docs['b.pdf'].id};` +
        `UPDATE source_documents SET classification_status = 'conflict' WHERE id = ${docs['c.pdf'].id};`,
    ]);
    for (const [name, start, end] of /** @type {[string, number, number][]} */ ([
      ['第一章', 1, 2],
      ['第二章', 3, 4],
    ])) {
      await server.invoke('create_section', {
        sourceDocumentId: docs['c.pdf'].id,
        name,
        startPage: start,
        endPage: end,
        sectionType: 'unassigned',
      });
    }
    b = await openBrowser({ width: 1500, height: 900 });
    page = b.page;
    page.on('request', (req) => {
      const body = req.postDataBuffer();
      const m = body && /"cmd":"([a-z_:|]+)"/.exec(body.toString('utf8', 0, Math.min(body.length, 400)));
      if (m) commands.push(m[1]);
    });
    await page.goto(server.url);
    await waitForStart(page);
    await page.locator('.doc-row').first().waitFor();
  });
  after(async () => {
    await b?.close();
    await server?.stop();
  });

  it('shows the tree below the common folder, with counts, bars, the queue and the progress', async () => {
    const tree = page.locator('.source-tree');
    // The root's documents first, then its folders; each folder's documents
    // before its sub-folders.
    assert.deepEqual(await names(tree), ['说明.md', 'b.pdf', 'a.pdf', 'c.pdf', 'd.docx']);
    const folders = await page.locator('.folder-node').evaluateAll((nodes) =>
      nodes.map((n) => {
        const h = /** @type {Element} */ (n.querySelector(':scope > .folder-head'));
        const fill = /** @type {HTMLElement} */ (h.querySelector('.folder-bar-fill'));
        const tree = /** @type {Element} */ (n.closest('.source-tree'));
        return {
          path: n.dataset.folderPath,
          name: h.querySelector('.folder-name')?.textContent,
          count: h.querySelector('.folder-count')?.textContent,
          tip: h.querySelector('.folder-bar')?.getAttribute('title'),
          width: fill.style.width,
          colour: getComputedStyle(fill).backgroundColor,
          indent: Math.round(n.getBoundingClientRect().left - tree.getBoundingClientRect().left),
        };
      }),
    );
    assert.deepEqual(
      folders.map(({ indent, ...f }) => f),
      [
        { path: '电气', name: '电气', count: '2 份', tip: '2/2 已分类', width: '100%', colour: 'rgb(22, 163, 74)' },
        { path: '电气/配电', name: '配电', count: '1 份', tip: '1/1 已分类', width: '100%', colour: 'rgb(22, 163, 74)' },
        { path: '暖通', name: '暖通', count: '2 份', tip: '0/2 已分类', width: '0%', colour: 'rgb(220, 38, 38)' },
      ],
    );
    assert.equal(folders[1].indent - folders[0].indent, 14);
    assert.deepEqual(await page.locator('.filter-button').allTextContents(), ['全部 5', '未分类 3', '自动 1', '人工 1']);
    assert.equal(await page.locator('.source-progress-value').textContent(), '2 / 5 (40%)');
    assert.deepEqual(await page.locator('.queue-entry').allTextContents(), ['c.pdf冲突', 'd.docx', '说明.md']);
    // Chips: by status for conflict and unclassified, by source otherwise;
    // coloured by the source.
    const chip = (/** @type {string} */ name) =>
      row(name)
        .locator('.doc-chips')
        .evaluate((c) => [...c.children].map((e) => [e.textContent, getComputedStyle(e).backgroundColor]));
    assert.deepEqual(await chip('a.pdf'), [
      ['人工', 'rgb(220, 252, 231)'],
      ['专业级', 'rgb(241, 245, 249)'],
    ]);
    assert.deepEqual(await chip('b.pdf'), [
      ['自动', 'rgb(219, 234, 254)'],
      ['未分类', 'rgb(241, 245, 249)'],
    ]);
    assert.deepEqual((await chip('c.pdf'))[0], ['冲突', 'rgb(219, 234, 254)']);
    assert.equal(await row('c.pdf').locator('.unchaptered-badge').count(), 0);
    assert.equal(await row('b.pdf').locator('.unchaptered-badge').count(), 1);
    assert.ok((await row('d.docx').locator('.doc-meta').textContent())?.endsWith('暖通/d.docx · Word'));
    await screenshot(page, 'source-tree');
  });

  it('searches file names and paths, filters by status and focuses the search on Ctrl+F', async () => {
    const search = page.getByPlaceholder('搜索文件名或路径 (Ctrl+F)');
    const tree = page.locator('.source-tree');
    await search.fill('PDF');
    assert.deepEqual(await names(tree), ['b.pdf', 'a.pdf', 'c.pdf']);
    await search.fill('暖通');
    assert.deepEqual(await names(tree), ['c.pdf', 'd.docx']);
    // The counts and the queue ignore the search.
    assert.deepEqual(await page.locator('.filter-button').allTextContents(), ['全部 5', '未分类 3', '自动 1', '人工 1']);
    assert.equal(await page.locator('.queue-entry').count(), 3);
    await search.fill('');
    await page.getByRole('button', { name: '未分类 3' }).click();
    assert.deepEqual(await names(tree), ['说明.md', 'c.pdf', 'd.docx']);
    assert.equal(await page.getByRole('button', { name: '未分类 3' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('button', { name: '自动 1' }).click();
    assert.deepEqual(await names(tree), ['b.pdf']);
    await page.getByRole('button', { name: '人工 1' }).click();
    assert.deepEqual(await names(tree), ['a.pdf']);
    await search.fill('zzz');
    assert.equal(await page.locator('.source-tree .doc-row').count(), 0);
    assert.equal(await page.getByText('资料池还是空的').count(), 0);
    await search.fill('');
    await page.getByRole('button', { name: '全部 5' }).click();

    await page.locator('.column-title', { hasText: '资料池' }).click();
    await page.keyboard.press('Control+Shift+F');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('source-search') ?? false), false);
    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('source-search')), true);
  });

  it('drags a document row and a chapter row with a pill beside the pointer', async () => {
    const box = await head('b.pdf').boundingBox();
    assert.ok(box);
    const x = box.x + 80;
    const y = box.y + 12;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 3, y + 2);
    assert.equal(await page.locator('.drag-pill').count(), 0);
    await page.mouse.move(x + 12, y + 8);
    await page.mouse.move(x + 40, y + 30);
    const pill = page.locator('.drag-pill');
    assert.equal(await pill.textContent(), '整本 · b.pdf');
    const pb = await pill.boundingBox();
    assert.ok(pb);
    assert.deepEqual([Math.round(pb.x), Math.round(pb.y)], [Math.round(x + 40 + 14), Math.round(y + 30 + 14)]);
    assert.ok(await page.evaluate(() => document.body.classList.contains('is-dragging-row')));
    await screenshot(page, 'source-drag');
    await page.mouse.up();
    assert.equal(await pill.count(), 0);
    // The drag opened the document without expanding it.
    assert.match((await head('b.pdf').getAttribute('class')) ?? '', /is-selected/);
    assert.equal(await row('b.pdf').locator('.chapter-list').count(), 0);

    await head('c.pdf').click();
    const chapter = row('c.pdf').locator('.chapter-row', { hasText: '第二章' });
    const cb = await chapter.boundingBox();
    assert.ok(cb);
    await page.mouse.move(cb.x + 40, cb.y + cb.height / 2);
    await page.mouse.down();
    await page.mouse.move(cb.x + 60, cb.y + 20);
    assert.equal(await pill.textContent(), '第二章');
    await page.mouse.up();
    assert.match((await chapter.getAttribute('class')) ?? '', /is-selected/);
    // The release ended the drag without a click on the row.
    assert.equal(await row('c.pdf').locator('.chapter-list').count(), 1);
  });

  it('classifies a document quickly, taking it out of the queue', async () => {
    const before = sent('list_computed_packages');
    await head('d.docx').hover();
    await row('d.docx').getByRole('button', { name: '快速分类' }).click();
    const panel = page.getByRole('menu', { name: '快速分类' });
    assert.deepEqual(await panel.getByRole('button').allTextContents(), ['项目级', '电气', '暖通']);
    await screenshot(page, 'source-quick-classify');
    await panel.getByRole('button', { name: '暖通' }).click();
    await panel.waitFor({ state: 'detached' });
    await waitUntil(async () => (await page.locator('.queue-entry').count()) === 2);
    assert.deepEqual(await page.locator('.queue-entry').allTextContents(), ['c.pdf冲突', '说明.md']);
    assert.deepEqual(await row('d.docx').locator('.doc-chips > *').allTextContents(), ['人工', '专业级']);
    assert.ok(sent('list_computed_packages') > before);
    const stored = (await server.invoke('list_documents', { projectId: project.id })).find((d) => d.id === docs['d.docx'].id);
    assert.ok(stored);
    assert.deepEqual(
      [stored.classification_level, stored.discipline_id, stored.classification_status],
      ['discipline', disciplines['暖通'].id, 'manual_confirmed'],
    );
  });

  it('marks moved files on "检查" and relinks them with a filter of their own extension', async () => {
    const bPath = join(root, '电气', 'b.pdf');
    const dPath = join(root, '暖通', 'd.docx');
    renameSync(bPath, join(root, '电气', 'b-移动.pdf'));
    renameSync(dPath, `${dPath}.old`);
    await page.getByRole('button', { name: '检查' }).click();
    await row('b.pdf').locator('.stale-mark').waitFor();
    await row('d.docx').locator('.stale-mark').waitFor();
    assert.equal(await row('a.pdf').locator('.stale-mark').count(), 0);
    assert.equal(await row('b.pdf').locator('.stale-mark').getAttribute('title'), '文件路径失效，点击重新关联');

    // Cancelled: nothing changes.
    await server.scriptDialogs({ reset: true });
    await row('d.docx').locator('.stale-mark').click();
    let calls = await waitUntil(async () => {
      const c = await server.dialogCalls();
      return c.length ? c : null;
    });
    assert.deepEqual(calls[0].options, {
      multiple: false,
      title: '重新关联: d.docx',
      filters: [{ name: 'DOCX', extensions: ['docx'] }],
    });
    assert.equal(await row('d.docx').locator('.stale-mark').count(), 1);

    const moved = join(root, '电气', 'b-移动.pdf');
    await server.scriptDialogs({ reset: true, open: [moved] });
    await row('b.pdf').locator('.stale-mark').click();
    await row('b.pdf').locator('.stale-mark').waitFor({ state: 'detached' });
    calls = await server.dialogCalls();
    assert.deepEqual(calls[0].options.filters, [{ name: 'PDF', extensions: ['pdf'] }]);
    assert.equal(calls[0].options.title, '重新关联: b.pdf');
    assert.ok((await row('b.pdf').locator('.doc-meta').textContent())?.includes('电气/b-移动.pdf'));
    assert.equal(await row('d.docx').locator('.stale-mark').count(), 1);
    const stored = (await server.invoke('list_documents', { projectId: project.id })).find((d) => d.id === docs['b.pdf'].id);
    assert.ok(stored);
    assert.deepEqual([stored.file_path, stored.file_name, stored.md5], [moved, 'b.pdf', docs['b.pdf'].md5]);
    renameSync(`${dPath}.old`, dPath);
  });

  it("relinks to a file of other content only after a yes, with that file's facts; refuses another document of the project", async () => {
    const moved = join(root, '电气', 'b-移动.pdf');
    renameSync(moved, `${moved}.gone`);
    await page.getByRole('button', { name: '检查' }).click();
    await row('b.pdf').locator('.stale-mark').waitFor();
    const stored = async () =>
      (await server.invoke('list_documents', { projectId: project.id })).find((d) => d.id === docs['b.pdf'].id);
    const before = await stored();
    const dialogs = async () => (await server.dialogCalls()).filter((c) => c.kind !== undefined).map((c) => [c.kind, c.message]);

    // Already another document of the project: refused, without a question.
    await server.scriptDialogs({ reset: true, open: [join(root, '暖通', 'c.pdf')] });
    await row('b.pdf').locator('.stale-mark').click();
    assert.deepEqual(await waitForMessages(server, 1), ['重新关联失败: 该文件已是本项目的文档: c.pdf']);
    assert.deepEqual(await stored(), before);

    const other = await writePdf(join(root, '电气', 'b-新版.pdf'), 5, { tag: 'other' });
    const question = '所选文件与原文件内容不同（5 页 / 原 2 页）。仍要重新关联吗？';
    await server.scriptDialogs({ reset: true, open: [other], confirm: [false] });
    await row('b.pdf').locator('.stale-mark').click();
    await waitUntil(async () => (await dialogs()).some(([kind]) => kind === 'confirm'), { what: 'the question' });
    assert.deepEqual(
      (await dialogs()).filter(([kind]) => kind === 'confirm'),
      [['confirm', question]],
    );
    assert.deepEqual(await stored(), before);
    assert.equal(await row('b.pdf').locator('.stale-mark').count(), 1);

    await server.scriptDialogs({ reset: true, open: [other], confirm: [true] });
    await row('b.pdf').locator('.stale-mark').click();
    await row('b.pdf').locator('.stale-mark').waitFor({ state: 'detached' });
    assert.deepEqual(await stored(), {
      ...before,
      file_path: other,
      file_size: statSync(other).size,
      md5: md5sum(other),
      page_count: 5,
    });
    assert.ok((await row('b.pdf').locator('.doc-meta').textContent())?.includes('电气/b-新版.pdf · 5 页'));
  });

  it('edits a chapter only with a valid name and page range, and shows a refusal', async () => {
    await server.scriptDialogs({ reset: true });
    if ((await row('c.pdf').locator('.chapter-list').count()) === 0) await head('c.pdf').click();
    const first = row('c.pdf').locator('.chapter-row', { hasText: '第一章' });
    assert.equal(await first.locator('.chapter-pages').textContent(), 'p1-2');
    await first.getByRole('button', { name: '编辑' }).click();
    const dialog = page.getByRole('dialog', { name: '编辑章节' });
    await dialog.waitFor();
    assert.ok(await dialog.getByText('章节分类已独立于编辑逻辑，这里只修改名称和页码范围。').isVisible());
    assert.deepEqual(await dialog.locator('.chapter-edit-class-head > *').allTextContents(), ['当前分类', '未分类', '未分类']);
    const name = dialog.getByPlaceholder('章节名称');
    const start = dialog.getByPlaceholder('起始页');
    const end = dialog.getByPlaceholder('结束页');
    const save = dialog.getByRole('button', { name: '保存' });
    assert.deepEqual([await name.inputValue(), await start.inputValue(), await end.inputValue()], ['第一章', '1', '2']);
    await screenshot(page, 'source-chapter-edit');
    for (const [n, s, e, ok] of /** @type {[string, string, string, boolean][]} */ ([
      ['   ', '1', '2', false],
      ['总则', '', '2', false],
      ['总则', '0', '2', false],
      ['总则', '3', '2', false],
      ['总则', '1', '5', false],
      ['总则', '1', '3', true],
    ])) {
      await name.fill(n);
      await start.fill(s);
      await end.fill(e);
      assert.equal(await save.isEnabled(), ok, `${n} ${s}-${e}`);
    }
    await save.click();
    const refusal = await waitUntil(async () => (await server.dialogCalls()).find((c) => c.kind === 'message'));
    assert.equal(refusal.message, '保存失败: 第 1-3 页已被其他章节占用');
    assert.ok(await dialog.isVisible());
    await end.fill('2');
    await save.click();
    await dialog.waitFor({ state: 'detached' });
    const edited = row('c.pdf').locator('.chapter-row', { hasText: '总则' });
    assert.equal(await edited.locator('.chapter-pages').textContent(), 'p1-2');
    const stored = await server.invoke('list_sections_by_project', { projectId: project.id });
    assert.deepEqual(
      stored.map((s) => [s.name, s.start_page, s.end_page]),
      [
        ['总则', 1, 2],
        ['第二章', 3, 4],
      ],
    );
    // Cancel keeps the chapter as it is.
    await edited.getByRole('button', { name: '编辑' }).click();
    await dialog.getByPlaceholder('章节名称').fill('不保存');
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await row('c.pdf').locator('.chapter-name').first().textContent(), '总则');
  });

  it('deletes a chapter and a document only on yes, reloading the computed packages', async () => {
    const chapter = row('c.pdf').locator('.chapter-row', { hasText: '第二章' });
    await server.scriptDialogs({ reset: true, confirm: [false] });
    await chapter.getByRole('button', { name: '删除' }).click();
    await waitUntil(async () => (await server.dialogCalls()).length === 1);
    assert.deepEqual(
      (await server.dialogCalls()).map((c) => [c.kind, c.message]),
      [['confirm', '确定删除该章节？']],
    );
    assert.equal(await chapter.count(), 1);

    let packages = sent('list_computed_packages');
    await server.scriptDialogs({ reset: true, confirm: [true] });
    await chapter.getByRole('button', { name: '删除' }).click();
    await chapter.waitFor({ state: 'detached' });
    await waitUntil(() => sent('list_computed_packages') > packages);
    assert.equal((await server.invoke('list_sections_by_project', { projectId: project.id })).length, 1);

    await server.scriptDialogs({ reset: true, confirm: [false] });
    await row('c.pdf').getByRole('button', { name: '删除文档' }).click();
    await waitUntil(async () => (await server.dialogCalls()).length === 1);
    assert.deepEqual(
      (await server.dialogCalls()).map((c) => [c.kind, c.message]),
      [['confirm', '确定删除该文档？所有关联章节和包项也将被删除。']],
    );
    assert.equal(await row('c.pdf').count(), 1);

    packages = sent('list_computed_packages');
    const sectionLoads = sent('list_sections_by_project');
    await server.scriptDialogs({ reset: true, confirm: [true] });
    await row('c.pdf').getByRole('button', { name: '删除文档' }).click();
    await row('c.pdf').waitFor({ state: 'detached' });
    await waitUntil(() => sent('list_computed_packages') > packages && sent('list_sections_by_project') > sectionLoads);
    assert.deepEqual(await page.locator('.filter-button').allTextContents(), ['全部 4', '未分类 1', '自动 1', '人工 2']);
    assert.deepEqual(await page.locator('.queue-entry').allTextContents(), ['说明.md']);
    const left = await server.invoke('list_documents', { projectId: project.id });
    assert.deepEqual(
      left.map((d) => d.file_name),
      ['a.pdf', 'b.pdf', 'd.docx', '说明.md'],
    );
    assert.equal((await server.invoke('list_sections_by_project', { projectId: project.id })).length, 0);
    assert.deepEqual(b.errors, []);
  });
});
