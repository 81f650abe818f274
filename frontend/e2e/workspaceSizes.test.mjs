// The workspace at the window sizes people use: the page toolbar beside the
// drafting panel, the reader re-fitting when its own size changes, long
// paths in the source list, and an edit of the current project while drafts
// are open.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { openProjectManager, projectCard, waitUntil } from './managerSupport.mjs';
import { availableRoom, importFile, makePagedPdf, openDocument, waitForDocuments, waitRendered } from './previewFixtures.mjs';

const W = 595;
const H = 842;

// Long paths whose names have no blanks, so a run of blanks can only come
// from a bad cut; below the test's home folder, as the PDF the other tests
// open, so that the folder tree stays shallow and only the paths are long.
const LONG_PATHS = [
  ['华东数据中心二期工程投标资料汇编/技术标电气专业变配电系统', '规格书.pdf'],
  ['data-center-phase-two-specifications/freedesktop-shared-mime-info', 'libtasn1.pdf'],
];

describe('workspace at common window sizes', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('../src/api/records').Project} */
  let project;
  /** @type {import('../src/api/records').SourceDocument} */
  let doc;

  before(async () => {
    server = await startServer();
    project = await server.invoke('create_project', { name: '华东数据中心二期工程', templateId: null });
    const pdf = await makePagedPdf([
      [W, H],
      [W, H],
      [W, H],
    ]);
    doc = await importFile(server, project.id, join(server.home, 'docs'), 'paged.pdf', pdf, 3);
    for (const [folder, name] of LONG_PATHS) {
      const filePath = join(server.home, folder, name);
      await server.invoke('import_pdf', {
        projectId: project.id,
        filePath,
        fileName: name,
        pageCount: 1,
        fileSize: 10,
        md5: name,
      });
    }
  });
  after(async () => {
    await server?.stop();
  });

  /** @param {{ width: number, height: number }} size */
  async function openWorkspace(size) {
    const b = await openBrowser(size);
    await b.page.goto(server.url);
    await waitForStart(b.page);
    await waitForDocuments(b.page, 1 + LONG_PATHS.length);
    return b;
  }

  /** @typedef {import('./harness.mjs').Page} Page */
  const toolbarButton = (/** @type {Page} */ page, /** @type {string} */ name) =>
    page.locator('.page-toolbar').getByRole('button', { name, exact: true });

  /** @param {Page} page */
  async function openPdfWithPanel(page) {
    await openDocument(page, doc.id);
    await waitRendered(page);
    await toolbarButton(page, '章节工作台').click();
    await page.locator('.chapter-draft-panel').waitFor();
  }

  // Every control of the page toolbar inside the toolbar's box and the first
  // thing under its centre; the toolbar's content no wider than its box.
  const toolbarLayout = (/** @type {Page} */ page) =>
    page.evaluate(() => {
      const bar = /** @type {HTMLElement} */ (document.querySelector('.page-toolbar'));
      bar.scrollIntoView({ block: 'nearest' });
      const box = bar.getBoundingClientRect();
      const reader = /** @type {HTMLElement} */ (document.querySelector('.preview-reader')).getBoundingClientRect();
      const controls = [...bar.querySelectorAll('button, input')].map((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return {
          name: el.getAttribute('aria-label') ?? el.textContent,
          inside:
            r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5,
          hit: hit === el || el.contains(hit),
        };
      });
      return {
        controls,
        overflow: bar.scrollWidth - bar.clientWidth,
        inReader: box.left >= reader.left && box.right <= reader.right,
      };
    });

  // The toolbar's layout once a resize or the panel's opening or closing has
  // been laid out: the same over consecutive frames (later on a loaded machine).
  /** @param {Page} page */
  async function settledToolbarLayout(page) {
    let last = '';
    return waitUntil(
      async () => {
        await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
        const layout = await toolbarLayout(page);
        const now = JSON.stringify(layout);
        const same = now === last;
        last = now;
        return same && layout;
      },
      { what: 'the page toolbar to settle' },
    );
  }

  it('keeps every page-toolbar control in view and clickable beside the drafting panel', async () => {
    const b = await openWorkspace({ width: 1200, height: 800 });
    const { page } = b;
    try {
      await openPdfWithPanel(page);
      for (const size of [
        { width: 1200, height: 800 },
        { width: 1280, height: 720 },
        { width: 1366, height: 768 },
      ]) {
        await page.setViewportSize(size);
        for (const drafting of [true, false]) {
          const label = `${size.width}x${size.height}, drafting ${drafting ? 'open' : 'closed'}`;
          if ((await page.locator('.chapter-draft-panel').count()) > 0 !== drafting) {
            await toolbarButton(page, drafting ? '章节工作台' : '隐藏工作台').click();
          }
          await page.locator('.chapter-draft-panel').waitFor({ state: drafting ? 'visible' : 'detached' });
          const layout = await settledToolbarLayout(page);
          assert.equal(layout.controls.length, 11, label);
          assert.deepEqual(
            layout.controls.filter((c) => !c.inside || !c.hit),
            [],
            `${label}: controls outside the toolbar or covered`,
          );
          assert.ok(layout.overflow <= 0, `${label}: content ${layout.overflow}px wider than the toolbar`);
          assert.ok(layout.inReader, `${label}: toolbar outside the reader`);
        }
        if (size.width === 1280) {
          await toolbarButton(page, '章节工作台').click();
          await page.locator('.chapter-draft-panel').waitFor();
          // The page fitted again to the narrowed reader, then drawn.
          await waitUntil(
            async () => {
              const room = await availableRoom(page);
              return page.evaluate((h) => {
                const reader = /** @type {HTMLElement} */ (document.querySelector('.preview-reader'));
                const canvas = /** @type {HTMLCanvasElement} */ (document.querySelector('.preview-canvas'));
                return reader.dataset.rendering === 'false' && Math.abs(canvas.height - h) <= 1;
              }, room.height);
            },
            { what: 'the page fitted beside the drafting panel' },
          );
          await screenshot(page, 'workspace-1280x720-drafting');
          await toolbarButton(page, '隐藏工作台').click();
        }
      }
      // The last control is usable at the narrowest of the sizes.
      await toolbarButton(page, '章节工作台').click();
      await page.locator('.chapter-draft-panel').waitFor();
      await page.setViewportSize({ width: 1200, height: 800 });
      await toolbarButton(page, '隐藏工作台').click();
      await page.locator('.chapter-draft-panel').waitFor({ state: 'detached' });
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('re-fits the width when the drafting panel narrows and widens the reader', async () => {
    const b = await openWorkspace({ width: 1600, height: 900 });
    const { page } = b;
    // Canvas and room, measured in the page at the same moment.
    const fitted = () =>
      page.evaluate(() => {
        const area = /** @type {HTMLElement} */ (document.querySelector('.preview-scroll'));
        const s = getComputedStyle(area);
        const px = (/** @type {string} */ v) => parseFloat(v) || 0;
        const room = Math.max(area.clientWidth - px(s.paddingLeft) - px(s.paddingRight) - 2, 220);
        const reader = /** @type {HTMLElement} */ (document.querySelector('.preview-reader'));
        const idle = reader.dataset.rendering === 'false';
        const width = /** @type {HTMLElement} */ (document.querySelector('.preview-canvas')).getBoundingClientRect().width;
        return { room, width, idle, fit: reader.dataset.fit, ok: idle && width <= room + 1 && width >= room - 4 };
      });
    try {
      await openDocument(page, doc.id);
      await waitRendered(page);
      await toolbarButton(page, '适宽').click();
      await page.waitForFunction(
        () => /** @type {HTMLElement} */ (document.querySelector('.preview-reader')).dataset.fit === 'width',
      );
      const wide = await waitUntil(
        async () => {
          const f = await fitted();
          return f.ok ? f : null;
        },
        { what: 'the width fitted' },
      );

      await toolbarButton(page, '章节工作台').click();
      await page.locator('.chapter-draft-panel').waitFor();
      const narrow = await waitUntil(
        async () => {
          const f = await fitted();
          return f.ok && f.room < wide.room - 100 ? f : null;
        },
        { what: 'the width fitted to the narrowed reader' },
      );
      assert.equal(narrow.fit, 'width');
      assert.ok(narrow.width < wide.width - 100, `${narrow.width} vs ${wide.width}`);
      const scroll = await page.evaluate(() => {
        const area = /** @type {HTMLElement} */ (document.querySelector('.preview-scroll'));
        return area.scrollWidth - area.clientWidth;
      });
      assert.ok(scroll <= 0, `a horizontal scroll of ${scroll}px`);

      await toolbarButton(page, '隐藏工作台').click();
      await page.locator('.chapter-draft-panel').waitFor({ state: 'detached' });
      const again = await waitUntil(
        async () => {
          const f = await fitted();
          return f.ok && f.room > narrow.room + 100 ? f : null;
        },
        { what: 'the width fitted to the widened reader' },
      );
      assert.ok(Math.abs(again.width - wide.width) <= 2, `${again.width} vs ${wide.width}`);
    } finally {
      await b.close();
    }
  });

  it('cuts long paths at their start and keeps the file name in view', async () => {
    // Two widths of the source column: the standard band's and the wide
    // band's.
    for (const size of [
      { width: 1620, height: 1000 },
      { width: 1940, height: 1060 },
    ]) {
      const b = await openWorkspace(size);
      const { page } = b;
      try {
        const rows = await page.locator('.doc-path').evaluateAll((els) =>
          els.map((el) => ({
            // What is drawn: the cut form when the path is cut.
            text: el.dataset.cut ?? el.textContent,
            drawn: getComputedStyle(el, '::before').content,
            whole: el.textContent,
            title: el.getAttribute('title'),
            clipped: el.scrollWidth > el.clientWidth,
          })),
        );
        for (const [folder, name] of LONG_PATHS) {
          // The tooltip is the whole path, the line its part below the root.
          const path = join(server.home, folder, name);
          const full = path.replace(/^\//, '');
          const row = rows.find((r) => r.title === path);
          const label = `${size.width}: ${row?.text}`;
          assert.ok(row, `no row for ${full}`);
          assert.ok(row.text.startsWith('…'), label);
          assert.ok(row.text.endsWith(`/${name}`), label);
          assert.ok(full.endsWith(row.text.slice(1)), `${label}: not one end of the path`);
          assert.ok(!/\s/.test(row.text), `${label}: blanks in the path`);
          assert.ok(!row.clipped, `${label}: a glyph cut off`);
          assert.equal(row.drawn, JSON.stringify(row.text), label);
          assert.equal(row.whole, full);
        }
        await screenshot(page, `source-paths-${size.width}`);
        assert.deepEqual(b.errors, []);
      } finally {
        await b.close();
      }
    }
  });

  it('keeps the open document, its page and the drafts when the current project is edited', async () => {
    const b = await openWorkspace({ width: 1600, height: 900 });
    const { page } = b;
    const panel = page.locator('.chapter-draft-panel');
    const draftNames = () =>
      panel.locator('[aria-label="章节名称"]').evaluateAll((els) => els.map((e) => /** @type {HTMLInputElement} */ (e).value));
    const pageField = () => page.locator('.page-toolbar').getByLabel('页码');
    const pressOnReader = async (/** @type {string} */ key) => {
      await page.locator('.preview-scroll').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press(key);
    };
    /** @param {string} name */
    async function rename(name) {
      const manager = await openProjectManager(page);
      await projectCard(manager, project.id).getByRole('button', { name: '编辑' }).click();
      const editor = page.getByRole('dialog', { name: '编辑项目' });
      await editor.getByPlaceholder('项目名称').fill(name);
      await editor.getByRole('button', { name: '保存' }).click();
      await editor.waitFor({ state: 'detached' });
      await manager.getByRole('button', { name: '关闭' }).click();
      await manager.waitFor({ state: 'detached' });
      await page.locator('.project-chip', { hasText: name }).waitFor();
    }
    try {
      await openPdfWithPanel(page);
      await pressOnReader('b');
      await page.waitForFunction(() => document.querySelectorAll('.draft-row').length === 1);
      await pageField().fill('3');
      await pageField().press('Enter');
      await waitRendered(page);
      await pressOnReader('b');
      await page.waitForFunction(() => document.querySelectorAll('.draft-row').length === 2);
      await panel.locator('[aria-label="章节名称"]').first().fill('第一章 手改名称');
      const drafts = await draftNames();

      const reloads = page.waitForResponse(
        (r) => r.url().endsWith('/__ipc/invoke') && !!r.request().postDataBuffer()?.includes('list_document_rows'),
      );
      await rename('华东数据中心二期工程（改）');
      await reloads;
      await waitForDocuments(page, 1 + LONG_PATHS.length);
      assert.ok(await panel.isVisible());
      assert.deepEqual(await draftNames(), drafts);
      assert.equal(await pageField().inputValue(), '3');
      assert.equal(await page.locator('.preview-canvas').isVisible(), true);
      assert.equal(
        await page.evaluate(() => window.__quillstone.projectStore.currentProject.value?.name),
        '华东数据中心二期工程（改）',
      );

      // The document deleted meanwhile: the reload after the next edit no
      // longer holds it, and the preview empties itself.
      await server.invoke('delete_document', { id: doc.id });
      await rename('华东数据中心二期工程');
      await waitForDocuments(page, LONG_PATHS.length);
      await page.locator('.preview-canvas').waitFor({ state: 'hidden' });
      assert.equal(await panel.count(), 0);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });
});
