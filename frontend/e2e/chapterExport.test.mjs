// Chapters cut by the backend from the PDFs users really export: a filled-in
// form and a file protected by an owner password only, exported through the
// panel against the real backend, the outputs checked with qpdf and
// pdftotext; a package with a source locked by a user password writes
// nothing.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FORM_FIELD_NAME, FORM_FIELD_VALUE, pdfReport, writeFormPdf } from './formPdf.mjs';
import { openBrowser, startServer, waitForStart } from './harness.mjs';
import { waitForMessages, waitUntil } from './managerSupport.mjs';

/** @typedef {import('./harness.mjs').Server} Server */

const md5 = (/** @type {string} */ path) => createHash('md5').update(readFileSync(path)).digest('hex');

/**
 * @param {Server} server
 * @param {number} projectId
 * @param {string} filePath
 * @param {number} pageCount
 */
async function importPath(server, projectId, filePath, pageCount) {
  const name = filePath.split('/').at(-1);
  const size = readFileSync(filePath).length;
  return server.invoke('import_pdf', { projectId, filePath, fileName: name, pageCount, fileSize: size, md5: md5(filePath) });
}

/**
 * @param {Server} server
 * @param {{ id: number }} doc
 * @param {string} name
 * @param {number} startPage
 * @param {number} endPage
 * @param {number} disciplineId
 */
async function chapterOf(server, doc, name, startPage, endPage, disciplineId) {
  const s = await server.invoke('create_section', {
    sourceDocumentId: doc.id,
    name,
    startPage,
    endPage,
    sectionType: 'unassigned',
  });
  await server.invoke('update_section_classification', {
    id: s.id,
    classificationLevel: 'discipline',
    disciplineId,
    subdisciplineId: null,
  });
}

/**
 * @param {import('./harness.mjs').Page} page
 * @param {Server} server
 * @param {number} projectId
 * @param {string} base
 */
async function exportCurrent(page, server, projectId, base) {
  await page.goto(server.url);
  // The page stores the project it starts on: let it, before the stored id
  // is replaced, or its write could land after ours.
  await waitForStart(page);
  await page.evaluate(
    ([id, settings]) => {
      localStorage.setItem('quillstone:last-project-id', String(id));
      localStorage.setItem('quillstone:ui-settings:v1', JSON.stringify(settings));
    },
    /** @type {[number, object]} */ ([projectId, { defaultExportDirectory: base, promptZipAfterExport: false }]),
  );
  await page.reload();
  await waitForStart(page);
  await page.locator('.package-builder .pkg-entry').first().waitFor();
  const button = page.locator('.package-builder').getByRole('button', { name: '当前导出', exact: true });
  await page.evaluate(() => {
    window.__busySeen = false;
    new MutationObserver(() => {
      if (document.querySelector('.package-builder')?.textContent.includes('导出中...')) window.__busySeen = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await button.click();
  await waitUntil(async () => (await page.evaluate(() => window.__busySeen)) && !(await button.isDisabled()), {
    what: 'the export',
  });
}

describe('chapter export through the backend', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  before(async () => {
    server = await startServer();
    b = await openBrowser({ width: 1600, height: 1000 });
  });
  after(async () => {
    await b?.close();
    await server?.stop();
  });

  it('cuts a chapter of a form PDF and of an owner-password PDF, keeping the form, the text and the protection', async () => {
    const src = join(server.home, 'src');
    const form = writeFormPdf(join(src, 'form.pdf'), { encryptedPath: join(src, 'owner.pdf') });
    const owner = join(src, 'owner.pdf');
    const project = await server.invoke('create_project', { name: '表单导出', templateId: null });
    const d = await server.invoke('create_discipline', { projectId: project.id, name: '商务' });
    // A heading with a control character in it, as some producers leave.
    await chapterOf(server, await importPath(server, project.id, form, 4), '投标\u0003函', 2, 3, d.id);
    await chapterOf(server, await importPath(server, project.id, owner, 4), '授权书', 2, 3, d.id);
    const base = join(server.home, 'out');
    await server.scriptDialogs({ reset: true });
    await exportCurrent(b.page, server, project.id, base);
    const folder = join(base, '商务');
    assert.deepEqual(readdirSync(folder).sort(), ['form - 投标_函.pdf', 'owner - 授权书.pdf']);
    for (const [file, source, encrypted] of /** @type {[string, string, boolean][]} */ ([
      ['form - 投标_函.pdf', form, false],
      ['owner - 授权书.pdf', owner, true],
    ])) {
      const out = pdfReport(join(folder, file));
      assert.equal(out.checked, true, `${file}: qpdf --check`);
      assert.equal(out.pages, 2, file);
      assert.deepEqual(out.texts, pdfReport(source).texts.slice(1, 3), file);
      assert.match(out.texts[0], new RegExp(FORM_FIELD_VALUE));
      assert.deepEqual(out.fields, [[FORM_FIELD_NAME, `u:${FORM_FIELD_VALUE}`]], file);
      assert.equal(out.encrypted, encrypted, file);
    }
    // The protection is the source's: the owner password still opens it.
    execFileSync('qpdf', ['--password=owner', '--check', join(folder, 'owner - 授权书.pdf')]);
    assert.deepEqual(await server.dialogCalls(), []);
    assert.deepEqual(b.errors, []);
  });

  it('writes nothing of a package whose middle source needs a user password', async () => {
    const src = join(server.home, 'src3');
    const first = writeFormPdf(join(src, 'first.pdf'));
    const plain = writeFormPdf(join(src, 'plain.pdf'));
    const locked = join(src, 'V4.pdf');
    execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', plain, locked]);
    const last = writeFormPdf(join(src, 'last.pdf'));
    const project = await server.invoke('create_project', { name: '加密中间', templateId: null });
    const d = await server.invoke('create_discipline', { projectId: project.id, name: '技术' });
    await chapterOf(server, await importPath(server, project.id, first, 4), 'A', 1, 2, d.id);
    await chapterOf(server, await importPath(server, project.id, locked, 0), 'B', 1, 1, d.id);
    await chapterOf(server, await importPath(server, project.id, last, 4), 'C', 3, 4, d.id);
    const base = join(server.home, 'out3');
    await server.scriptDialogs({ reset: true, confirm: [true] });
    await exportCurrent(b.page, server, project.id, base);
    assert.deepEqual(await waitForMessages(server, 1), ['导出失败: 文件已加密，无法提取章节页面: V4.pdf']);
    assert.equal(existsSync(join(base, '技术')), false);
    assert.deepEqual(b.errors, []);
  });
});
