// The settings dialog: each preference is applied and stored at once and
// shown again after a reload.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitUntil } from './managerSupport.mjs';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';

const SETTINGS_KEY = 'quillstone:ui-settings:v1';

/** @typedef {import('./harness.mjs').Page} Page */

const stored = async (/** @type {Page} */ page) =>
  JSON.parse((await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY)) ?? 'null');

/** @param {Page} page */
async function openSettings(page) {
  await page.getByRole('button', { name: '全局设置' }).click();
  const dialog = page.getByRole('dialog', { name: '全局设置' });
  await dialog.waitFor();
  return dialog;
}

describe('settings dialog', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  before(async () => {
    server = await startServer();
    await server.invoke('create_project', { name: '设置测试项目', templateId: null });
  });
  after(async () => {
    await server?.stop();
  });

  it('stores and restores every preference', async () => {
    const b = await openBrowser();
    const { page } = b;
    try {
      await page.goto(server.url);
      await waitForStart(page);
      // Nothing is written before the first change.
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY), null);
      let dialog = await openSettings(page);
      assert.equal(await dialog.locator('.settings-section-title').textContent(), '通用');
      await screenshot(page, 'settings-1200x800');

      // Opacities: the slider value / 100, shown as a percentage.
      await dialog.getByLabel('顶部文档分类透明度').fill('45');
      await dialog.getByLabel('底部工具栏透明度').fill('80');
      assert.ok(await dialog.getByText('45%', { exact: true }).isVisible());
      let s = await stored(page);
      assert.equal(s.topClassificationOpacity, 0.45);
      assert.equal(s.bottomToolbarOpacity, 0.8);
      // The page applies the opacity after its next render.
      await waitUntil(
        async () =>
          (await page.evaluate(() => document.documentElement.style.getPropertyValue('--preview-toolbar-idle-opacity'))) ===
          '0.8',
        'the toolbar opacity applied',
      );

      // Widths: typed values are stored (rounded, limited); an empty field counts as 0.
      const left = dialog.getByLabel('左', { exact: true });
      const right = dialog.getByLabel('右', { exact: true });
      await left.fill('30');
      assert.equal((await stored(page)).defaultLeftPanelWidth, 30);
      await left.fill('');
      assert.equal((await stored(page)).defaultLeftPanelWidth, 15);
      assert.equal(await left.inputValue(), '');
      await left.blur();
      assert.equal(await left.inputValue(), '15');
      await right.fill('47.6');
      await right.blur();
      assert.equal((await stored(page)).defaultRightPanelWidth, 48);
      assert.equal(await right.inputValue(), '48');
      await right.fill('70');
      await right.blur();
      assert.equal((await stored(page)).defaultRightPanelWidth, 50);

      // The duplicate switch is bound to nothing and comes back on.
      const duplicate = dialog.getByRole('switch', { name: '重复文档提示' });
      await duplicate.click();
      assert.equal(await duplicate.getAttribute('aria-checked'), 'false');

      // Export folders through the folder dialog; a cancel changes nothing.
      await dialog.getByRole('button', { name: '导出' }).click();
      assert.equal(await dialog.locator('.settings-section-title').textContent(), '导出');
      await server.scriptDialogs({ reset: true, open: ['/home/user/exports', null, '/home/user/zips'] });
      const exportField = dialog.getByLabel('默认导出文档包目录', { exact: true });
      const exportRow = dialog.locator('.settings-row', { has: page.getByLabel('默认导出文档包目录', { exact: true }) });
      const zipRow = dialog.locator('.settings-row', { has: page.getByLabel('默认 ZIP 目录', { exact: true }) });
      assert.equal(await exportRow.getByRole('button', { name: '清除' }).isDisabled(), true);
      await exportRow.getByRole('button', { name: '选择目录' }).click();
      await page.waitForFunction(
        () => /** @type {HTMLInputElement} */ (document.querySelector('input[aria-label="默认导出文档包目录"]')).value !== '',
      );
      assert.equal(await exportField.inputValue(), '/home/user/exports');
      await exportRow.getByRole('button', { name: '选择目录' }).click();
      // Answers are taken in order: wait until the cancelled call has taken its own.
      await waitUntil(async () => (await server.dialogCalls()).length === 2);
      await zipRow.getByRole('button', { name: '选择目录' }).click();
      await page.waitForFunction(
        () => /** @type {HTMLInputElement} */ (document.querySelector('input[aria-label="默认 ZIP 目录"]')).value !== '',
      );
      const opens = (await server.dialogCalls()).filter((c) => c.kind === 'open').map((c) => c.options);
      assert.deepEqual(opens, [
        { directory: true, multiple: false },
        { directory: true, multiple: false, defaultPath: '/home/user/exports' },
        { directory: true, multiple: false },
      ]);
      s = await stored(page);
      assert.equal(s.defaultExportDirectory, '/home/user/exports');
      assert.equal(s.defaultZipDirectory, '/home/user/zips');
      await zipRow.getByRole('button', { name: '清除' }).click();
      assert.equal((await stored(page)).defaultZipDirectory, '');
      assert.equal(await zipRow.getByRole('button', { name: '清除' }).isDisabled(), true);

      // The ZIP question.
      const zipSwitch = dialog.getByRole('switch', { name: '导出后询问是否打包为 ZIP' });
      assert.equal(await zipSwitch.getAttribute('aria-checked'), 'true');
      await zipSwitch.click();
      assert.equal((await stored(page)).promptZipAfterExport, false);

      // Esc closes, as the close control's tooltip says; the dialog opens on "通用" again.
      assert.equal(await dialog.getByRole('button', { name: '关闭 (Esc)' }).getAttribute('title'), '关闭 (Esc)');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      dialog = await openSettings(page);
      assert.equal(await dialog.locator('.settings-section-title').textContent(), '通用');
      assert.equal(await dialog.getByRole('switch', { name: '重复文档提示' }).getAttribute('aria-checked'), 'true');

      // After a reload every value comes back from storage.
      await page.reload();
      await waitForStart(page);
      dialog = await openSettings(page);
      assert.equal(await dialog.getByLabel('顶部文档分类透明度').inputValue(), '45');
      assert.equal(await dialog.getByLabel('底部工具栏透明度').inputValue(), '80');
      assert.equal(await dialog.getByLabel('左', { exact: true }).inputValue(), '15');
      assert.equal(await dialog.getByLabel('右', { exact: true }).inputValue(), '50');
      await dialog.getByRole('button', { name: '导出' }).click();
      assert.equal(await dialog.getByLabel('默认导出文档包目录', { exact: true }).inputValue(), '/home/user/exports');
      assert.equal(await dialog.getByLabel('默认 ZIP 目录', { exact: true }).inputValue(), '');
      assert.equal(await dialog.getByRole('switch', { name: '导出后询问是否打包为 ZIP' }).getAttribute('aria-checked'), 'false');
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('closes on the backdrop, the close button and "完成", not on a click inside', async () => {
    const b = await openBrowser();
    const { page } = b;
    try {
      await page.goto(server.url);
      await waitForStart(page);
      let dialog = await openSettings(page);
      await dialog.locator('.settings-content').click();
      assert.ok(await dialog.isVisible());
      await page.mouse.click(5, 790);
      await dialog.waitFor({ state: 'detached' });
      dialog = await openSettings(page);
      await dialog.getByRole('button', { name: '关闭 (Esc)' }).click();
      await dialog.waitFor({ state: 'detached' });
      dialog = await openSettings(page);
      await dialog.getByRole('button', { name: '关于' }).click();
      for (const text of ['Quillstone', '标书千页繁，梳理自从容', 'v0.2.2'])
        assert.ok(await dialog.getByText(text, { exact: true }).isVisible());
      await dialog.getByRole('button', { name: '快捷键' }).click();
      assert.ok(await dialog.getByText('快捷键自定义功能将在后续版本中开放').isVisible());
      await page.setViewportSize({ width: 720, height: 640 });
      await dialog.getByRole('button', { name: '通用' }).click();
      await screenshot(page, 'settings-720x640');
      await dialog.getByRole('button', { name: '完成' }).click();
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await b.close();
    }
  });
});
