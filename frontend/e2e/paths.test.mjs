// File names as the bytes they are, through the page against the real
// backend: a folder of awkward names scanned, imported, previewed, cut and
// zipped; a folder outside the home folder picked in the dialog; the links
// a folder scan passes over, named in one message.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, startServer, waitForStart } from './harness.mjs';
import { runImport } from './importHelpers.mjs';
import { makePagedPdf, openDocument, waitRendered } from './previewFixtures.mjs';

/** @typedef {import('../src/api/records').SourceDocument} SourceDocument */

// A path of bytes: texts as UTF-8, number lists as raw bytes.
const bytes = (/** @type {(string | number[] | Buffer)[]} */ ...parts) =>
  Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'utf8') : Buffer.from(p))));

// The bytes of a carried path (a NUL and two hex digits for each byte that
// is not UTF-8).
const carriedBytes = (/** @type {string} */ carried) =>
  Buffer.concat(
    carried
      .split(/(\u0000[89A-F][0-9A-F])/)
      .map((p) => (p.startsWith('\u0000') ? Buffer.from([parseInt(p.slice(1), 16)]) : Buffer.from(p))),
  );

// Writes the PDF with a comment of its own after it, so that no two files
// share a digest (the import would take one for the other).
let written = 0;
/** @param {Buffer} path @param {Uint8Array} content */
function put(path, content) {
  const slash = path.lastIndexOf(0x2f);
  mkdirSync(path.subarray(0, slash), { recursive: true });
  writeFileSync(path, Buffer.concat([content, Buffer.from(`\n% copy ${(written += 1)}\n`)]));
}

const deep = Array.from({ length: 20 }, (_, i) => String.fromCharCode(97 + i).repeat(199)).join('/');
const NAMES = [
  { what: 'GBK file name', rel: bytes([0xc4, 0xe3, 0xba, 0xc3], '.pdf'), shown: '你好.pdf' },
  { what: 'GBK folder name', rel: bytes([0xcd, 0xb6, 0xb1, 0xea], '/plan.pdf'), shown: 'plan.pdf' },
  { what: 'Latin-1 byte', rel: bytes('caf', [0xe9], '-x.pdf'), shown: null },
  { what: 'line break', rel: bytes('two\nlines.pdf'), shown: 'two\nlines.pdf' },
  { what: '255-byte name', rel: bytes('长'.repeat(83), 'ab.pdf'), shown: `${'长'.repeat(83)}ab.pdf` },
  { what: '4,000-character path', rel: bytes(deep, '/deep.pdf'), shown: 'deep.pdf' },
];

/**
 * @param {import('./harness.mjs').Page} page
 * @param {string} cmd
 * @param {Record<string, unknown>} args
 */
const pageInvoke = (page, cmd, args) =>
  page.evaluate(
    ([c, a]) =>
      window.__quillstone.invoke(/** @type {any} */ (c), /** @type {any} */ (a)).then(
        (v) => ({ ok: v }),
        (e) => ({ err: String(e?.message ?? e) }),
      ),
    /** @type {const} */ ([cmd, args]),
  );

describe('paths as bytes', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  /** @type {import('./harness.mjs').Page} */
  let page;
  /** @type {import('../src/api/records').Project} */
  let project;
  /** @type {Uint8Array} */
  let pdf;
  const outside = mkdtempSync(join(tmpdir(), 'qs-e2e-usb-'));

  before(async () => {
    server = await startServer();
    project = await server.invoke('create_project', { name: '路径测试项目', templateId: null });
    pdf = await makePagedPdf([
      [400, 300],
      [400, 300],
    ]);
    b = await openBrowser({ width: 1500, height: 900 });
    page = b.page;
    await page.goto(server.url);
    await waitForStart(page);
  });
  after(async () => {
    await b?.close();
    await server?.stop();
    rmSync(outside, { recursive: true, force: true });
  });

  /** @returns {Promise<SourceDocument[]>} */
  const documents = () => server.invoke('list_documents', { projectId: project.id });

  it('scans, imports, previews, cuts and zips every awkward name, and names the links it passed over', async () => {
    const root = join(server.home, '名册');
    for (const n of NAMES) put(bytes(root, '/', n.rel), pdf);
    assert.ok(bytes(root, '/', NAMES[5].rel).length > 4000);
    symlinkSync('..', join(root, 'up'));
    symlinkSync(join(root, 'gone.pdf'), join(root, 'dead.pdf'));

    const calls = await runImport(page, server, { button: '文件夹', open: root });
    const shown = calls.filter((c) => c.kind === 'message').map((c) => c.message);
    assert.deepEqual(shown, ['扫描文件夹时跳过了 2 个链接:\n目标不存在的链接: dead.pdf\n循环链接: up']);

    const docs = await documents();
    assert.equal(docs.length, NAMES.length);
    for (const n of NAMES) {
      const doc = docs.find((d) => carriedBytes(d.file_path).equals(bytes(root, '/', n.rel)));
      assert.ok(doc, `${n.what}: stored with its bytes`);
      if (n.shown !== null) assert.equal(doc.file_name, n.shown, n.what);
      assert.ok(!doc.file_name.includes('\u0000'), n.what);

      await openDocument(page, doc.id);
      await waitRendered(page);
      assert.equal(await page.locator('.page-count').textContent(), '/ 2', n.what);

      const target = join(server.home, 'out', `${doc.id}.pdf`);
      const cut = await pageInvoke(page, 'extract_pdf_chapters', {
        sourcePath: doc.file_path,
        chapters: [{ startPage: 2, endPage: 2, targetPath: target }],
      });
      assert.deepEqual(cut, { ok: null }, n.what);
      assert.equal(execFileSync('qpdf', ['--show-npages', target], { encoding: 'utf8' }), '1\n');
    }
    // The GBK folder is part of the label the source panel shows.
    const meta = await page.locator('.doc-path').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
    assert.ok(
      meta.some((t) => t?.endsWith('/名册/投标/plan.pdf')),
      meta.join('\n'),
    );

    const zipped = await pageInvoke(page, 'export_zip', { sourceDir: root, zipPath: join(server.home, 'names.zip') });
    assert.deepEqual(zipped, {
      ok: [
        { relative_path: 'dead.pdf', reason: 'dangling' },
        { relative_path: 'up', reason: 'loop' },
      ],
    });
    execFileSync('unzip', ['-tq', join(server.home, 'names.zip')]);
  });

  it('imports, previews and cuts a folder picked outside the home folder; a file not picked is refused in Chinese', async () => {
    await server.scriptDialogs({ reset: true });
    const picked = join(outside, 'U盘', '投标');
    put(bytes(picked, '/', [0xc4, 0xe3], '.pdf'), pdf);
    put(bytes(picked, '/a.pdf'), pdf);
    put(bytes(outside, '/other/x.pdf'), pdf);
    const before = (await documents()).length;

    const calls = await runImport(page, server, { button: '文件夹', open: picked });
    assert.deepEqual(
      calls.filter((c) => c.kind === 'message'),
      [],
    );
    const added = (await documents()).slice(before);
    assert.deepEqual(added.map((d) => d.file_name).sort(), ['a.pdf', '你.pdf']);
    for (const doc of added) {
      await openDocument(page, doc.id);
      await waitRendered(page);
      const cut = await pageInvoke(page, 'extract_pdf_chapters', {
        sourcePath: doc.file_path,
        chapters: [{ startPage: 1, endPage: 1, targetPath: join(server.home, 'out', `u${doc.id}.pdf`) }],
      });
      assert.deepEqual(cut, { ok: null });
    }

    const refused = await pageInvoke(page, 'read_file_facts', { filePath: join(outside, 'other/x.pdf'), countPages: true });
    assert.deepEqual(refused, {
      err: `不能读取此文件: ${join(outside, 'other/x.pdf')}（它不在主目录中，也不是在打开对话框中选择的）`,
    });
    const read = await page.evaluate(
      (p) =>
        window.__quillstone.readFileWithDigest(p).then(
          () => 'read',
          (e) => String(e?.message ?? e),
        ),
      join(outside, 'other/x.pdf'),
    );
    assert.match(read, /^不能读取此文件: .*other\/x\.pdf（/);
  });
});
