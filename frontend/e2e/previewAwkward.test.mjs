// The preview of files that readers handle differently, against the real
// backend: a PDF without pages, images through a PNG predictor and JBIG2,
// a refinement region included (drawn as poppler draws them), an image no
// reader can decode (named on the page), a page whose image inflates to gigabytes
// (stopped at its time limit, its worker replaced), and a file encrypted
// with only an owner password whose key length pdf.js used to misread.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bombPdf, damagedJbig2Pdf, jbig2Pdf, noPagesPdf, ownerOnlyOddKeyPdf, pngPredictorPdf } from './awkwardPdfs.mjs';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { waitForMessages } from './managerSupport.mjs';
import { canvasState, importFile, makePagedPdf, openDocument, waitForDocuments, waitRendered } from './previewFixtures.mjs';

// A copy that opens only with its user password (its pages cannot be
// counted without it, so it is imported with 0).
/** @param {string} dir @param {Buffer} plain */
function lockedPdf(dir, plain) {
  writeFileSync(join(dir, 'lock-source.pdf'), plain);
  execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', join(dir, 'lock-source.pdf'), join(dir, 'lock-out.pdf')]);
  return readFileSync(join(dir, 'lock-out.pdf'));
}

// poppler's picture of page 1 at one pixel per unit: [width, height, rgb].
/** @param {string} dir @param {string} file */
function popplerPixels(dir, file) {
  const out = join(dir, 'poppler');
  execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-singlefile', file, out]);
  const ppm = readFileSync(`${out}.ppm`);
  const header = ppm.toString('latin1', 0, 32).split(/\s+/);
  const [w, h] = [Number(header[1]), Number(header[2])];
  return { w, h, rgb: ppm.subarray(ppm.length - w * h * 3) };
}

// The colours at the centres of a 16×16 grid over the page (none on an
// edge of the images' bars and bands), in a picture of `w`×`h` pixels read
// through `at`.
const CELLS = 16;
/**
 * @template T
 * @param {number} w @param {number} h @param {(x: number, y: number) => T} at
 */
const grid = (w, h, at) =>
  Array.from({ length: CELLS * CELLS }, (_, i) =>
    at(Math.floor(((i % CELLS) + 0.5) * (w / CELLS)), Math.floor((Math.floor(i / CELLS) + 0.5) * (h / CELLS))),
  );

// The same grid over the preview's canvas.
/** @param {import('./harness.mjs').Page} page */
const canvasGrid = (page) =>
  page.evaluate((cells) => {
    const canvas = /** @type {HTMLCanvasElement} */ (document.querySelector('.preview-canvas'));
    const { width, height } = canvas;
    const data = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d')).getImageData(0, 0, width, height).data;
    return Array.from({ length: cells * cells }, (_, i) => {
      const x = Math.floor((((i % cells) + 0.5) * width) / cells);
      const y = Math.floor(((Math.floor(i / cells) + 0.5) * height) / cells);
      const at = (y * width + x) * 4;
      return [data[at], data[at + 1], data[at + 2]];
    });
  }, CELLS);

// The cells where `a` and poppler's `b` differ, leaving out those that
// `b` holds as null (see `popplerGrid`).
/** @param {number[][]} a @param {(number[] | null)[]} b */
const farApart = (a, b) =>
  a.filter((rgb, i) => {
    const want = b[i];
    return want && rgb.some((v, c) => Math.abs(v - want[c]) > 48);
  }).length;

// The grid over poppler's picture, with null for a cell whose centre lies
// within two pixels of a change of colour: there the two readers' scaling
// of a small bitmap may land on either side (the refinement region's 8×8
// pixels come to a few pixels each).
/** @param {{ w: number, h: number, rgb: Buffer }} pic */
const popplerGrid = ({ w, h, rgb }) =>
  grid(w, h, (x, y) => {
    /** @param {number} px @param {number} py */
    const at = (px, py) => [...rgb.subarray((py * w + px) * 3, (py * w + px) * 3 + 3)];
    const centre = at(x, y);
    for (let dy = -2; dy <= 2; dy++)
      for (let dx = -2; dx <= 2; dx++) {
        const near = at(Math.min(w - 1, Math.max(0, x + dx)), Math.min(h - 1, Math.max(0, y + dy)));
        if (near.some((v, c) => Math.abs(v - centre[c]) > 48)) return null;
      }
    return centre;
  });

describe('the preview of awkward PDF files', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {string} */
  let dir;
  /** @type {Record<string, import('../src/api/records').SourceDocument>} */
  const docs = {};
  /** @type {Record<string, Buffer>} */
  const files = {};

  before(async () => {
    server = await startServer();
    const project = await server.invoke('create_project', { name: '异常文件预览', templateId: null });
    dir = join(server.home, 'awkward');
    mkdirSync(dir, { recursive: true });
    const one = Buffer.from(await makePagedPdf([[600, 800]]));
    files.none = noPagesPdf();
    files.png = pngPredictorPdf();
    files.jbig2 = jbig2Pdf();
    files.refined = jbig2Pdf(true);
    files.damaged = damagedJbig2Pdf();
    files.bomb = bombPdf();
    files.owner = ownerOnlyOddKeyPdf(dir, one);
    files.small = one;
    files.locked = lockedPdf(dir, one);
    const names = {
      none: '空白.pdf',
      png: '预测器图像.pdf',
      jbig2: '扫描图纸.pdf',
      refined: '细化扫描.pdf',
      damaged: '损坏扫描.pdf',
      bomb: '压缩炸弹.pdf',
      owner: '仅所有者密码.pdf',
      small: '一页.pdf',
      locked: '需要密码.pdf',
    };
    for (const [key, name] of Object.entries(names)) {
      const pages = key === 'none' || key === 'locked' ? 0 : 1;
      docs[key] = await importFile(server, project.id, dir, name, files[key], pages);
    }
  });
  after(async () => {
    await server?.stop();
  });

  async function openWorkspace() {
    const b = await openBrowser({ width: 1400, height: 900 });
    await b.page.goto(server.url);
    await waitForStart(b.page);
    await waitForDocuments(b.page, Object.keys(docs).length);
    return b;
  }

  it('says a PDF has no pages, with no format card and no failure', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      await server.scriptDialogs({ reset: true });
      await openDocument(page, docs.none.id);
      const card = page.locator('.preview-card-unreadable');
      await card.locator('.preview-card-name', { hasText: '空白.pdf' }).waitFor();
      assert.equal(await card.locator('.preview-card-hint').innerText(), '此 PDF 没有页面');
      assert.equal(await page.getByText('此文件格式暂不支持内嵌预览').count(), 0);
      assert.equal(await page.locator('.preview-reader').getAttribute('data-loading'), 'false');
      assert.deepEqual(await server.dialogCalls(), []);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('marks in the source panel the PDF that needs a password, and only that one', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      const row = (/** @type {number} */ id) => page.locator(`.doc-row[data-doc-id="${id}"]`);
      await row(docs.locked.id).locator('.locked-badge', { hasText: '需要密码' }).waitFor();
      for (const key of ['none', 'owner', 'small'])
        assert.equal(await row(docs[key].id).locator('.locked-badge').count(), 0, key);
      await openDocument(page, docs.locked.id);
      const card = page.locator('.preview-card-unreadable');
      await card.locator('.preview-card-name', { hasText: '需要密码.pdf' }).waitFor();
      assert.equal(await card.locator('.preview-card-hint').innerText(), '此 PDF 受密码保护，无法预览');
      await screenshot(page, 'source-panel-password-mark-1400x900');
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows the page of a file that opens without a password though it is encrypted', async () => {
    // qpdf: encrypted, and no password needed to open it.
    assert.equal(spawnSync('qpdf', ['--requires-password', docs.owner.file_path]).status, 3);
    const b = await openWorkspace();
    const { page } = b;
    try {
      await openDocument(page, docs.owner.id);
      await waitRendered(page);
      assert.equal((await canvasState(page, 600)).pageShown, 1);
      assert.equal(await page.locator('.preview-card').count(), 0);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('draws images through a PNG predictor and JBIG2, a refinement region included, as poppler does', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      for (const key of ['png', 'jbig2', 'refined']) {
        const file = join(dir, `${key}.pdf`);
        writeFileSync(file, files[key]);
        const expected = popplerGrid(popplerPixels(dir, file));
        assert.ok(expected.filter((c) => c === null).length < expected.length / 4, `${key}: most cells lie inside one colour`);
        await openDocument(page, docs[key].id);
        await waitRendered(page);
        const shown = await canvasGrid(page);
        assert.equal(farApart(shown, expected), 0, `${key}: ${JSON.stringify(shown)} against ${JSON.stringify(expected)}`);
        assert.equal(await page.locator('.preview-page-problem').count(), 0, key);
        await screenshot(page, `preview-${key}-1400x900`);
      }
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('says so in the reading area when a page has an image that cannot be decoded', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      await openDocument(page, docs.damaged.id);
      await waitRendered(page);
      const problem = page.locator('.preview-page-problem');
      await problem.waitFor();
      assert.equal(
        await problem.innerText(),
        '第 1 页无法完整显示: 其中 1 幅图像无法解码（格式不受预览支持或数据已损坏），该处显示为空白',
      );
      await screenshot(page, 'preview-undecoded-image-1400x900');
      // Another page draws without the note.
      await openDocument(page, docs.png.id);
      await waitRendered(page);
      assert.equal(await problem.count(), 0);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('stops a page that inflates past its time limit, names it, and starts a new worker', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      await openDocument(page, docs.small.id);
      await waitRendered(page);
      await server.scriptDialogs({ reset: true });
      const started = await page.evaluate(() => {
        window.__quillstone.previewLimits.drawMs = 3000;
        return window.__quillstone.pdfWorkerCounts().started;
      });
      await openDocument(page, docs.bomb.id);
      const card = page.locator('.preview-card-unreadable');
      await card.locator('.preview-card-name', { hasText: '压缩炸弹.pdf' }).waitFor({ timeout: 120_000 });
      const reason = '第 1 页: 此页在限定时间内未能绘制，已停止（页面可能含有异常压缩的数据）';
      assert.equal(await card.locator('.preview-card-hint').innerText(), reason);
      assert.deepEqual(await waitForMessages(server, 1), [`加载PDF失败: 压缩炸弹.pdf: ${reason}`]);
      assert.equal(await page.evaluate(() => window.__quillstone.pdfWorkerCounts().started), started + 1);
      // The next document opens on the new worker.
      await openDocument(page, docs.small.id);
      await waitRendered(page);
      assert.equal((await canvasState(page, 600)).pageShown, 1);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });
});
