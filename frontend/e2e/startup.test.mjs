// Start-up of the front end against the real backend: no project, projects
// with a stored last project, a slow and a failing project list.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { md5sum, writeFile } from './importHelpers.mjs';
import { waitForMessages } from './managerSupport.mjs';

const LAST_KEY = 'quillstone:last-project-id';

// Delays (or fails) the page's list_projects calls until the returned
// function is called.
/**
 * @param {import('./harness.mjs').Page} page
 * @param {{ fail?: string }} [options]
 */
async function holdProjectList(page, { fail } = {}) {
  /** @type {() => void} */
  let release = () => {};
  const released = new Promise((ok) => (release = () => ok(undefined)));
  await page.route('**/__ipc/invoke', async (route) => {
    const body = route.request().postDataBuffer();
    if (!body || !body.includes('"list_projects"')) return route.continue();
    await released;
    if (fail) {
      return route.fulfill({ status: 200, headers: { 'X-Quillstone-Reply': 'error' }, body: fail });
    }
    return route.continue();
  });
  return release;
}

describe('start-up', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
  });

  it('shows the loading card, then the home screen when there is no project', async () => {
    const b = await openBrowser();
    try {
      const release = await holdProjectList(b.page);
      await b.page.goto(server.url);
      await b.page.getByRole('heading', { name: '正在恢复项目' }).waitFor();
      assert.ok(await b.page.getByText('正在载入上次使用的项目和工作区状态，请稍候。').isVisible());
      await screenshot(b.page, 'loading-1200x800');
      release();
      await b.page.getByRole('heading', { name: '标书千页繁，梳理自从容' }).waitFor();
      for (const text of ['创建新项目', '打开已有项目', '开始后你会看到', '资料池', '章节工作台', '专业包预览']) {
        assert.ok(await b.page.getByText(text, { exact: true }).first().isVisible(), text);
      }
      // The toolbar without a project: the brand, "选择项目" and the settings button only.
      const toolbar = b.page.locator('.toolbar');
      assert.deepEqual(
        await toolbar.getByRole('button').evaluateAll((els) => els.map((e) => e.textContent.trim() || e.getAttribute('title'))),
        ['选择项目', '全局设置'],
      );
      assert.equal(await b.page.evaluate((k) => localStorage.getItem(k), LAST_KEY), null);
      await screenshot(b.page, 'home-1200x800');
      await b.page.setViewportSize({ width: 720, height: 640 });
      await screenshot(b.page, 'home-720x640');
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows the home screen and says so when the project list fails', async () => {
    const b = await openBrowser();
    try {
      const release = await holdProjectList(b.page, { fail: '等待数据库连接超时' });
      await server.scriptDialogs({ reset: true });
      await b.page.goto(server.url);
      release();
      await b.page.locator('.home-card').waitFor();
      assert.deepEqual(await waitForMessages(server, 1), ['加载项目列表失败: 等待数据库连接超时']);
    } finally {
      await b.close();
    }
  });

  it('opens the stored last project, or the first listed when it is gone', async () => {
    const a = await server.invoke('create_project', { name: '甲项目', templateId: null });
    const b2 = await server.invoke('create_project', { name: '乙项目', description: '说明', templateId: null });
    const c = await server.invoke('create_project', { name: '丙项目', templateId: null });
    const listed = await server.invoke('list_projects');
    const b = await openBrowser();
    try {
      await b.page.goto(server.url);
      await waitForStart(b.page);
      // Nothing stored: the first listed project.
      assert.equal(await b.page.locator('.project-chip-name').textContent(), listed[0].name);
      assert.equal(await b.page.evaluate((k) => localStorage.getItem(k), LAST_KEY), String(listed[0].id));

      await b.page.evaluate(([k, v]) => localStorage.setItem(k, v), [LAST_KEY, String(b2.id)]);
      await b.page.reload();
      await waitForStart(b.page);
      assert.equal(await b.page.locator('.project-chip-name').textContent(), '乙项目');
      assert.equal(await b.page.locator('.project-chip').getAttribute('title'), '乙项目');
      for (const title of ['资料池', '预览与分类', '分类包预览']) {
        assert.ok(await b.page.locator('.column-title', { hasText: title }).isVisible(), title);
      }
      const toolbarButtons = await b.page
        .locator('.toolbar')
        .getByRole('button')
        .evaluateAll((els) => els.map((e) => e.textContent.trim() || e.getAttribute('title')));
      assert.deepEqual(toolbarButtons, ['导入文件', '文件夹', '模板', '项目管理', '全局设置']);

      await server.invoke('delete_project', { id: b2.id });
      await b.page.reload();
      await waitForStart(b.page);
      const now = await server.invoke('list_projects');
      assert.equal(await b.page.locator('.project-chip-name').textContent(), now[0].name);
      assert.equal(await b.page.evaluate((k) => localStorage.getItem(k), LAST_KEY), String(now[0].id));
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
      for (const p of [a, c]) await server.invoke('delete_project', { id: p.id });
    }
  });

  // The workspace's columns are drawn in turn at start; a row clicked in the
  // very task that draws it must still reach the preview.
  it('opens a document clicked the moment its row is first drawn', async () => {
    const project = await server.invoke('create_project', { name: '首屏项目', templateId: null });
    const filePath = writeFile(join(server.home, 'first-draw', '施工组织设计.docx'), Buffer.from('docx'));
    await server.invoke('import_pdf', {
      projectId: project.id,
      filePath,
      fileName: '施工组织设计.docx',
      pageCount: 0,
      fileSize: statSync(filePath).size,
      md5: md5sum(filePath),
    });
    const b = await openBrowser();
    try {
      await b.page.addInitScript(
        ([key, id]) => {
          localStorage.setItem(key, id);
          const watch = new MutationObserver(() => {
            const head = document.querySelector('.doc-row .doc-head');
            if (!(head instanceof HTMLElement)) return;
            watch.disconnect();
            head.click();
          });
          watch.observe(document, { childList: true, subtree: true });
        },
        [LAST_KEY, String(project.id)],
      );
      await b.page.goto(server.url);
      await b.page.locator('.preview-card-name', { hasText: '施工组织设计.docx' }).waitFor({ timeout: 20_000 });
      for (const column of ['source', 'preview', 'packages']) {
        assert.equal(await b.page.locator(`.panel[data-panel="${column}"]`).count(), 1, column);
      }
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
      await server.invoke('delete_project', { id: project.id });
    }
  });

  it('sets the idle opacities of the preview controls from the stored settings', async () => {
    const b = await openBrowser();
    try {
      await b.page.goto(server.url);
      await b.page.evaluate(() =>
        localStorage.setItem(
          'quillstone:ui-settings:v1',
          JSON.stringify({ topClassificationOpacity: 0.4, bottomToolbarOpacity: 2 }),
        ),
      );
      await b.page.reload();
      await waitForStart(b.page);
      const vars = await b.page.evaluate(() => {
        const s = document.documentElement.style;
        return [s.getPropertyValue('--classify-badge-idle-opacity'), s.getPropertyValue('--preview-toolbar-idle-opacity')];
      });
      assert.deepEqual(vars, ['0.4', '1']);
      // The stored record was validated and written back whole.
      const stored = JSON.parse((await b.page.evaluate(() => localStorage.getItem('quillstone:ui-settings:v1'))) ?? 'null');
      assert.equal(stored.bottomToolbarOpacity, 1);
      assert.equal(stored.chapterHeadingSettings.rules.length, 8);
    } finally {
      await b.close();
    }
  });
});
