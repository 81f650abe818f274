// The document preview against the real backend: paging, the page field,
// zoom, fitting, the keys, late results of overtaken loads, Markdown text
// and the cards of other types, of PDFs that cannot be opened and of empty
// projects.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { stepCount, waitForMessages, waitForStep } from './managerSupport.mjs';
import {
  availableRoom,
  canvasState,
  importFile,
  makePagedPdf,
  openDocument,
  waitForDocuments,
  waitRendered,
} from './previewFixtures.mjs';

const W = 600;
const H = 800;

// A copy of the PDF that opens only with its user password (qpdf, AES-256).
/**
 * @param {string} dir
 * @param {Uint8Array} bytes
 */
function lockedCopy(dir, bytes) {
  mkdirSync(dir, { recursive: true });
  const plain = join(dir, 'plain-for-lock.pdf');
  const locked = join(dir, 'locked-copy.pdf');
  writeFileSync(plain, bytes);
  execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', plain, locked]);
  return readFileSync(locked);
}

const messages = async (/** @type {import('./harness.mjs').Server} */ server) =>
  (await server.dialogCalls()).filter((c) => c.kind === 'message');

describe('document preview', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('../src/api/records').Project} */
  let project;
  /** @type {Record<'paged' | 'small' | 'large' | 'markdown' | 'word' | 'missing' | 'locked' | 'damaged', import('../src/api/records').SourceDocument>} */
  let docs;
  const viewport = { width: 1600, height: 1000 };

  before(async () => {
    server = await startServer();
    project = await server.invoke('create_project', { name: '预览测试项目', templateId: null });
    const dir = join(server.home, 'docs');
    const paged = await makePagedPdf(Array.from({ length: 120 }, () => [W, H]));
    const small = await makePagedPdf([
      [400, 300],
      [400, 300],
    ]);
    const large = await makePagedPdf(Array.from({ length: 300 }, () => [W, H]));
    const markdown = Buffer.concat([
      Buffer.from([0xef, 0xbb, 0xbf]),
      Buffer.from(
        [
          '# 投标说明',
          '',
          '这是 **加粗文字** 与 *强调*，坏字节在此：',
          '',
          '<script>window.__pwned = "script"</script>',
          '',
          'inline <img src="x" onerror="window.__pwned = \'img\'"> 与 <span onclick="window.__pwned=\'span\'">行内标签</span>',
          '',
          "[脚本链接](javascript:window.__pwned='link') 和 [网页](http://127.0.0.1:9/page) 和 [相对](notes.md)",
          '',
          '自动链接 <http://127.0.0.1:9/auto> 与 <mailto:bid@example.com>',
          '',
          `![远程图片](${server.url}__remote/picture.png)`,
          '',
          '| 列一 | 列二 |',
          '| --- | --- |',
          '| a | b |',
          '',
          '- 条目一',
          '- 条目二',
          '',
        ].join('\n'),
      ),
    ]);
    // An invalid byte in the paragraph with the bold text.
    const bad = markdown.indexOf(Buffer.from('在此'));
    const mdBytes = Buffer.concat([markdown.subarray(0, bad), Buffer.from([0xff]), markdown.subarray(bad)]);
    docs = {
      paged: await importFile(server, project.id, dir, 'paged.pdf', paged, 120),
      small: await importFile(server, project.id, dir, 'small.pdf', small, 2),
      large: await importFile(server, project.id, dir, 'large.pdf', large, 300),
      markdown: await importFile(server, project.id, dir, 'notes.md', mdBytes),
      word: await importFile(server, project.id, dir, '施工组织设计.docx', Buffer.from('not really a docx')),
      missing: await importFile(server, project.id, dir, 'gone.pdf', small, 2),
      locked: await importFile(server, project.id, dir, '加密.pdf', lockedCopy(dir, small), 2),
      damaged: await importFile(server, project.id, dir, 'damaged.pdf', Buffer.from('%PDF-1.7\n1 0 obj\n<< /Type /Catalog')),
    };
    const { rmSync } = await import('node:fs');
    rmSync(docs.missing.file_path);
  });
  after(async () => {
    await server?.stop();
  });

  async function openWorkspace() {
    const b = await openBrowser(viewport);
    await b.page.goto(server.url);
    await waitForStart(b.page);
    await waitForDocuments(b.page, Object.keys(docs).length);
    return b;
  }

  /** @typedef {import('./harness.mjs').Page} Page */
  const field = (/** @type {Page} */ page) => page.getByLabel('页码');
  const button = (/** @type {Page} */ page, /** @type {string} */ name) =>
    page.locator('.page-toolbar').getByRole('button', { name, exact: true });

  it('pages through a PDF with the buttons, the page field and the arrow keys', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      assert.ok(await page.getByText('从左侧资料池选择文档').isVisible());
      await openDocument(page, docs.paged.id);
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '1');
      assert.equal(await page.locator('.page-count').textContent(), '/ 120');
      assert.equal((await canvasState(page, W)).pageShown, 1);
      await screenshot(page, 'preview-pdf-1600x1000');

      const disabled = async () =>
        Object.fromEntries(
          await Promise.all(
            ['首页', '上一页 (←)', '下一页 (→)', '末页'].map(async (n) => [n, await button(page, n).isDisabled()]),
          ),
        );
      assert.deepEqual(await disabled(), { 首页: true, '上一页 (←)': true, '下一页 (→)': false, 末页: false });

      await button(page, '下一页 (→)').click();
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '2');
      // The keys act while the focus is outside any field.
      await page.locator('.preview-scroll').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '4');
      await page.keyboard.press('ArrowLeft');
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '3');
      assert.equal((await canvasState(page, W)).pageShown, 3);

      // The field: digits only; Enter and leaving the field go to the page.
      /** @type {[string, number][]} */
      const cases = [
        ['007', 7],
        ['999', 120],
        ['', 1],
        ['1a2', 12],
        ['9'.repeat(400), 12], // not a finite number: the current page comes back
      ];
      for (const [typed, expected] of cases) {
        await field(page).fill(typed);
        await field(page).press('Enter');
        await waitRendered(page);
        assert.equal(await field(page).inputValue(), String(expected), `typed ${typed}`);
        assert.equal((await canvasState(page, W)).pageShown, expected, `typed ${typed}`);
      }
      // Keys typed into the field stay in it.
      await field(page).fill('5');
      await field(page).press('ArrowLeft');
      assert.equal(await field(page).inputValue(), '5');
      await page.locator('.preview-scroll').click({ position: { x: 5, y: 5 } }); // blur commits
      await waitRendered(page);
      assert.equal((await canvasState(page, W)).pageShown, 5);

      await button(page, '末页').click();
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '120');
      assert.deepEqual(await disabled(), { 首页: false, '上一页 (←)': false, '下一页 (→)': true, 末页: true });
      await page.keyboard.press('ArrowRight');
      assert.equal(await field(page).inputValue(), '120');
      await button(page, '首页').click();
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '1');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await field(page).inputValue(), '1');

      // Opening the open PDF again goes back to page 1 without a reload.
      await field(page).fill('9');
      await field(page).press('Enter');
      await waitRendered(page);
      const reads = [];
      page.on('request', (r) => r.postDataBuffer()?.includes('read_file') && reads.push(r));
      await openDocument(page, docs.paged.id);
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '1');
      assert.equal(reads.length, 0);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('draws a page while the window gives no animation frames', async () => {
    // A window whose compositor is busy (or which is hidden) holds its
    // animation frames back: the opening and a far page still draw.
    const b = await openWorkspace();
    const { page } = b;
    try {
      await page.evaluate(() => {
        const held = /** @type {FrameRequestCallback[]} */ ([]);
        window.requestAnimationFrame = (callback) => held.push(callback);
      });
      await openDocument(page, docs.paged.id);
      await waitRendered(page);
      assert.equal((await canvasState(page, W)).pageShown, 1);
      await field(page).fill('97');
      await field(page).press('Enter');
      await waitRendered(page);
      assert.equal((await canvasState(page, W)).pageShown, 97);
    } finally {
      await b.close();
    }
  });

  it('zooms in steps within limits, and fits the page or the width again after a resize', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      await openDocument(page, docs.paged.id);
      await waitRendered(page);
      // Opened fitted to the page's height.
      let room = await availableRoom(page);
      let state = await canvasState(page, W);
      assert.equal(await page.locator('.preview-reader').getAttribute('data-fit'), 'page');
      assert.ok(Math.abs(state.height - room.height) <= 1, `fit page: ${state.height} vs ${room.height}`);

      await button(page, '100%').click();
      await waitRendered(page);
      state = await canvasState(page, W);
      assert.deepEqual([state.width, state.height, state.cssWidth, state.cssHeight], [W, H, W, H]);

      // Quick clicks: only the last render draws; the scale stops at 3.
      for (let i = 0; i < 10; i++) await button(page, '放大').click();
      await waitRendered(page);
      state = await canvasState(page, W);
      assert.deepEqual([state.width, state.height], [W * 3, H * 3]);
      assert.equal(state.pageShown, 1);
      for (let i = 0; i < 3; i++) await button(page, '缩小').click();
      await waitRendered(page);
      assert.equal((await canvasState(page, W)).width, W * 2.25);
      for (let i = 0; i < 12; i++) await button(page, '缩小').click();
      await waitRendered(page);
      state = await canvasState(page, W);
      assert.deepEqual([state.width, state.height], [W * 0.25, H * 0.25]);
      assert.equal(await page.locator('.preview-reader').getAttribute('data-fit'), 'manual');

      // A resize keeps a manual scale.
      let resizes = await stepCount(page, 'previewResizes');
      await page.setViewportSize({ width: 1500, height: 900 });
      await waitForStep(page, 'previewResizes', resizes);
      assert.equal((await canvasState(page, W)).width, W * 0.25);

      // Fit width, then a resize fits the width again.
      const fits = await stepCount(page, 'previewFits');
      await button(page, '适宽').click();
      await waitForStep(page, 'previewFits', fits);
      assert.equal(await page.locator('.preview-reader').getAttribute('data-fit'), 'width');
      const checkWidth = async (/** @type {string} */ label) => {
        const r = await availableRoom(page);
        const s = await canvasState(page, W);
        assert.ok(s.cssWidth <= r.width + 1 && s.cssWidth >= r.width - 4, `${label}: ${s.cssWidth} vs ${r.width}`);
        return s;
      };
      const before = await checkWidth('fit width');
      resizes = await stepCount(page, 'previewResizes');
      await page.setViewportSize({ width: 1800, height: 900 });
      await waitForStep(page, 'previewResizes', resizes);
      const after = await checkWidth('fit width after resize');
      assert.ok(after.width > before.width, `${after.width} vs ${before.width}`);
      await screenshot(page, 'preview-fit-width-1800x900');

      // Fit page, then a resize fits the height again.
      await button(page, '适页').click();
      await page.waitForFunction(
        () => /** @type {HTMLElement} */ (document.querySelector('.preview-reader')).dataset.fit === 'page',
      );
      await waitRendered(page);
      await page.setViewportSize({ width: 1700, height: 760 });
      room = await availableRoom(page);
      await page.waitForFunction(
        (h) => Math.abs(/** @type {HTMLCanvasElement} */ (document.querySelector('.preview-canvas')).height - h) <= 1,
        room.height,
      );
      await waitRendered(page);
      assert.ok(Math.abs((await canvasState(page, W)).height - room.height) <= 1);
      assert.equal(await page.locator('.preview-scroll').evaluate((e) => e.scrollTop), 0);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows the small PDF when a large one is opened and overtaken at once, without a message', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      await server.scriptDialogs({ reset: true });
      /** @type {() => void} */
      let release = () => {};
      const released = new Promise((ok) => (release = () => ok(undefined)));
      let held = 0;
      await page.route('**/__ipc/invoke', async (route) => {
        const body = route.request().postDataBuffer();
        if (body?.includes('read_file') && body.includes('large.pdf')) {
          held += 1;
          await released;
        }
        return route.continue();
      });
      await openDocument(page, docs.large.id);
      await page.waitForFunction(() => document.querySelector('.preview-loading') !== null);
      await openDocument(page, docs.small.id);
      await waitRendered(page);
      assert.equal(await page.locator('.page-count').textContent(), '/ 2');
      // The large file's load ends once its read is answered, overtaken.
      const loads = await stepCount(page, 'previewLoads');
      release();
      await waitForStep(page, 'previewLoads', loads);
      assert.equal(held, 1);
      assert.equal(await page.locator('.page-count').textContent(), '/ 2');
      const s = await canvasState(page, 400);
      assert.equal(s.pageShown, 1);
      assert.ok(Math.abs(s.width / s.height - 400 / 300) < 0.01);
      assert.deepEqual(await messages(server), []);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('opens a chapter at its start page, and reports a PDF that cannot be read or has no such page', async () => {
    const b = await openWorkspace();
    const { page } = b;
    /** @type {import('../src/api/records').Section[]} */
    const sections = [];
    try {
      for (const [name, start, end, doc] of /** @type {[string, number, number, { id: number }][]} */ ([
        ['第一章', 5, 9, docs.paged],
        ['第二章', 30, 40, docs.paged],
        ['越界章节', 50, 60, docs.small],
      ])) {
        sections.push(
          await server.invoke('create_section', {
            sourceDocumentId: doc.id,
            name,
            startPage: start,
            endPage: end,
            sectionType: 'unassigned',
          }),
        );
      }
      await page.evaluate(() =>
        window.__quillstone.sectionStore.loadSectionsByProject(window.__quillstone.projectStore.currentProject.value?.id ?? 0),
      );
      const select = (/** @type {{ id: number }} */ s) =>
        page.evaluate((id) => {
          const st = window.__quillstone.sectionStore;
          st.setSelectedSection(st.sections.value.find((x) => x.id === id) ?? null);
        }, s.id);

      await select(sections[0]);
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '5');
      assert.equal((await canvasState(page, W)).pageShown, 5);
      // The store records the document as opened for the chapter.
      assert.deepEqual(
        await page.evaluate(() => [
          window.__quillstone.documentStore.selectedDocumentId.value,
          window.__quillstone.documentStore.selectedDocumentSource.value,
        ]),
        [docs.paged.id, 'section'],
      );
      const reads = [];
      page.on('request', (r) => r.postDataBuffer()?.includes('read_file') && reads.push(r));
      await select(sections[1]);
      await waitRendered(page);
      assert.equal(await field(page).inputValue(), '30');
      assert.equal((await canvasState(page, W)).pageShown, 30);
      assert.equal(reads.length, 0, 'the open PDF is not read again');

      await server.scriptDialogs({ reset: true });
      await select(sections[2]);
      // The PDF is said to be unreadable, with the reason the message gives,
      // never shown as a format without a preview.
      await page.locator('.preview-card-unreadable').waitFor();
      assert.equal(await page.locator('.preview-card-name').textContent(), 'small.pdf');
      assert.equal(await page.getByText('此文件格式暂不支持内嵌预览').count(), 0);
      // A message box does not block the page: its call may reach the server
      // after the view has changed.
      let shown = await waitForMessages(server, 1);
      assert.equal(shown.length, 1);
      assert.match(shown[0], /^加载PDF失败: .+/);
      assert.ok(shown[0].endsWith(await page.locator('.preview-card-unreadable .preview-card-hint').innerText()));

      await server.scriptDialogs({ reset: true });
      await openDocument(page, docs.missing.id);
      await page.locator('.preview-card-unreadable .preview-card-name', { hasText: 'gone.pdf' }).waitFor();
      shown = await waitForMessages(server, 1);
      assert.equal(shown.length, 1);
      assert.match(shown[0], /^加载PDF失败: 无法打开文件: .*gone\.pdf/);
      assert.equal(`加载PDF失败: ${await page.locator('.preview-card-hint').innerText()}`, shown[0]);
    } finally {
      await b.close();
      for (const s of sections) await server.invoke('delete_section', { id: s.id });
    }
  });

  it('renders Markdown as formatted text with nothing of its HTML, no script and no remote image', async () => {
    const b = await openWorkspace();
    const { page } = b;
    /** @type {string[]} */
    const remote = [];
    page.on('request', (r) => r.url().includes('__remote') && remote.push(r.url()));
    try {
      await openDocument(page, docs.markdown.id);
      const body = page.locator('.markdown-body');
      await body.waitFor();
      assert.equal(await body.locator('h1').textContent(), '投标说明');
      assert.equal(await body.locator('strong').textContent(), '加粗文字');
      assert.ok((await body.locator('p').first().textContent())?.includes('\ufffd'), 'an invalid byte shows as U+FFFD');
      assert.deepEqual(await body.locator('li').allTextContents(), ['条目一', '条目二']);
      assert.equal(await body.locator('table td').count(), 2);
      // The source's HTML is gone; the text around it still shows.
      assert.equal(await body.locator('script, img, span[onclick], [onerror]').count(), 0);
      assert.ok((await body.textContent())?.includes('行内标签'));
      assert.ok(!(await body.textContent())?.includes('__pwned = "script"'));
      assert.equal(await body.locator('.md-image-alt').textContent(), '远程图片');
      // Only web and mail links keep their targets.
      const links = await body.locator('a').evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
      assert.deepEqual(links, [
        ['脚本链接', null],
        ['网页', 'http://127.0.0.1:9/page'],
        ['相对', null],
        ['http://127.0.0.1:9/auto', 'http://127.0.0.1:9/auto'],
        ['mailto:bid@example.com', 'mailto:bid@example.com'],
      ]);
      await screenshot(page, 'preview-markdown-1600x1000');

      // Every click on a link ends with its default (a navigation, a new
      // tab) refused; the listener on the window hears each one last.
      await page.evaluate(() => {
        window.__linkClicks = [];
        for (const type of ['click', 'auxclick']) {
          window.addEventListener(type, (e) => {
            if (e.target instanceof Element && e.target.closest('.markdown-body a')) window.__linkClicks.push(e.defaultPrevented);
          });
        }
      });
      const url = page.url();
      const names = ['脚本链接', '网页', 'http://127.0.0.1:9/auto', '相对'];
      for (const name of names) {
        await body.getByText(name, { exact: true }).click();
        await body.getByText(name, { exact: true }).click({ button: 'middle' });
      }
      await page.waitForFunction((n) => window.__linkClicks.length === n, names.length * 2);
      assert.deepEqual(
        await page.evaluate(() => window.__linkClicks),
        names.flatMap(() => [true, true]),
      );
      assert.equal(page.url(), url);
      assert.equal(b.context.pages().length, 1);
      assert.ok(await page.locator('.workspace').isVisible());
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(remote, []);
      // No page toolbar for a Markdown file; the badge is there.
      assert.equal(await page.locator('.page-toolbar').count(), 0);
      assert.ok(await page.locator('.classify-badge').isVisible());
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows the card of a type without preview and the empty states', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      await openDocument(page, docs.word.id);
      const card = page.locator('.preview-card');
      await card.waitFor();
      assert.equal(await card.locator('.preview-card-type').textContent(), 'Word');
      assert.equal(await card.locator('.preview-card-name').textContent(), '施工组织设计.docx');
      assert.equal(
        await card.locator('.preview-card-hint').innerText(),
        '此文件格式暂不支持内嵌预览\n可在左侧选中并使用右上角分类操作抽屉对其进行分类',
      );
      await screenshot(page, 'preview-card-1600x1000');

      // A PDF, with the drafting panel toggled beside it; then the card
      // again: the PDF, its toolbar and the drafting panel are gone.
      await openDocument(page, docs.small.id);
      await waitRendered(page);
      await button(page, '章节工作台').click();
      const drafting = page.getByRole('complementary', { name: '章节工作台' });
      await drafting.waitFor();
      assert.ok(await button(page, '隐藏工作台').isVisible());
      await screenshot(page, 'preview-drafting-1600x1000');
      await openDocument(page, docs.word.id);
      await card.waitFor();
      assert.equal(await page.locator('.page-toolbar').count(), 0);
      assert.ok(await page.locator('.preview-canvas').isHidden());
      assert.equal(await drafting.count(), 0);

      // Another project: the panel empties itself; without documents it asks for an import.
      const other = await server.invoke('create_project', { name: '空项目', templateId: null });
      await page.evaluate((p) => window.__quillstone.projectStore.selectProject(p), other);
      await page.getByText('导入文件开始工作').waitFor();
      assert.equal(await page.locator('.preview-card, .classify-badge').count(), 0);
      await page.evaluate((p) => window.__quillstone.projectStore.selectProject(p), project);
      await page.getByText('从左侧资料池选择文档').waitFor();
      assert.ok(
        await page.getByText('点击文档从第一页打开，点击章节自动跳至对应页，在这里阅读 · 翻页 · 切章 · 分类。').isVisible(),
      );
      await server.invoke('delete_project', { id: other.id });
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows why a PDF cannot be opened, naming it, in the card and the message box', async () => {
    const b = await openWorkspace();
    const { page } = b;
    try {
      for (const [doc, name, reason] of /** @type {[{ id: number }, string, string][]} */ ([
        [docs.locked, '加密.pdf', '此 PDF 受密码保护，无法预览'],
        [docs.damaged, 'damaged.pdf', 'PDF 文件已损坏，无法预览'],
      ])) {
        await server.scriptDialogs({ reset: true });
        await openDocument(page, doc.id);
        const card = page.locator('.preview-card-unreadable');
        await card.locator('.preview-card-name', { hasText: name }).waitFor();
        assert.equal(await card.locator('.preview-card-hint').innerText(), reason);
        assert.equal(await card.locator('.preview-card-type').textContent(), 'PDF');
        assert.equal(await page.getByText('此文件格式暂不支持内嵌预览').count(), 0);
        assert.deepEqual(await waitForMessages(server, 1), [`加载PDF失败: ${name}: ${reason}`]);
      }
      await screenshot(page, 'preview-unreadable-pdf-1600x1000');
      // Another PDF opens as usual afterwards.
      await openDocument(page, docs.small.id);
      await waitRendered(page);
      assert.equal(await page.locator('.preview-card').count(), 0);
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });
});
