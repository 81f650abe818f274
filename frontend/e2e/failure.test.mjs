// A command failure reaches the user as its message text: the action's name,
// "失败: " and the backend's text unchanged, in a message box that does not
// block the page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, startServer, waitForStart } from './harness.mjs';
import { openProjectManager, projectCard, waitForMessages } from './managerSupport.mjs';

const dbPath = (/** @type {string} */ home) => join(home, '.config', 'com.brackwater.quillstone', 'quillstone.db');

describe('command failures', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
  });

  it('shows "更新项目失败: " and the backend text when the edited project has gone', async () => {
    const project = await server.invoke('create_project', { name: '将被删除的项目', templateId: null });
    const b = await openBrowser();
    const { page } = b;
    try {
      await page.goto(server.url);
      await waitForStart(page);
      await page.getByRole('button', { name: '项目管理' }).click();
      const manager = page.getByRole('dialog').first();
      await manager.waitFor();
      const edit = manager.getByRole('button', { name: '编辑' });
      // The project disappears behind the page's back; the same update from
      // here fails with the backend's own text.
      await server.invoke('delete_project', { id: project.id });
      let backendText = '';
      try {
        await server.invoke('update_project', { id: project.id, name: '改名', description: null, templateId: null });
      } catch (err) {
        backendText = /** @type {Error} */ (err).message;
      }
      assert.notEqual(backendText, '');

      await server.scriptDialogs({ reset: true });
      await edit.first().click();
      const editor = page.getByRole('dialog', { name: '编辑项目' });
      await editor.getByPlaceholder('项目名称').fill('改名');
      await editor.getByRole('button', { name: '保存' }).click();
      assert.deepEqual(await waitForMessages(server, 1), [`更新项目失败: ${backendText}`]);
      // The box does not block: the edit dialog is still there and usable.
      assert.ok(await editor.isVisible());
      await editor.getByPlaceholder('项目名称').fill('再次改名');
    } finally {
      await b.close();
    }
  });

  it('a project whose documents cannot be read shows none of the last project and says so', async () => {
    const a = await server.invoke('create_project', { name: '甲项目', templateId: null });
    const bad = await server.invoke('create_project', { name: '乙项目', templateId: null });
    // 甲 has a document; a row of 乙 that does not decode fails its list.
    execFileSync('sqlite3', [
      dbPath(server.home),
      'INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, imported_at) ' +
        `VALUES (${a.id}, '/data/甲.pdf', '甲.pdf', 3, 1, 'm', 't'), (${bad.id}, '/data/乙.pdf', '乙.pdf', 'many', 1, 'm', 't');`,
    ]);
    const b = await openBrowser();
    const { page } = b;
    try {
      await page.goto(server.url);
      await waitForStart(page);
      await page.evaluate((id) => localStorage.setItem('quillstone:last-project-id', String(id)), a.id);
      await page.reload();
      await waitForStart(page);
      await page.locator('.doc-row', { hasText: '甲.pdf' }).waitFor();
      await server.scriptDialogs({ reset: true });

      const manager = await openProjectManager(page);
      await projectCard(manager, bad.id).click();
      await manager.waitFor({ state: 'detached' });
      assert.equal(await page.locator('.project-chip-name').textContent(), '乙项目');
      const [message] = await waitForMessages(server, 1);
      assert.match(message ?? '', /^加载项目数据失败: 获取文档列表失败: /);
      await page.getByText('资料列表读取失败').waitFor();
      assert.equal(await page.locator('.doc-row').count(), 0);
      // Not the empty pool's invitation to import everything again.
      assert.equal(await page.getByText('资料池还是空的').count(), 0);
    } finally {
      await b.close();
    }
  });
});
