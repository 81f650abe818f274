// A command failure reaches the user as its message text: the action's name,
// "失败: " and the backend's text unchanged, in a message box that does not
// block the page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openBrowser, startServer, waitForStart } from './harness.mjs';
import { waitForMessages } from './managerSupport.mjs';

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
});
