// The template manager against the real backend: templates, disciplines and
// subdisciplines, classification rules and chapter patterns, refusals shown
// with the backend's text, and the default template brought back.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { messages, openTemplateManager, waitForMessages, waitUntil } from './managerSupport.mjs';

const DEFAULT_NAME = '数据中心机电';

describe('template manager', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  /** @type {import('playwright-core').Locator} */
  let tm;
  beforeEach(async () => {
    server = await startServer();
    await server.invoke('create_project', { name: '模板测试项目', templateId: null });
    b = await openBrowser({ width: 1440, height: 900 });
    await b.page.goto(server.url);
    await waitForStart(b.page);
    tm = await openTemplateManager(b.page);
    await server.scriptDialogs({ reset: true });
  });
  afterEach(async () => {
    await b?.close();
    await server?.stop();
  });

  const item = (/** @type {string} */ name) => tm.locator('.tm-item').filter({ hasText: name });
  const card = (/** @type {string} */ title) => tm.getByRole('region', { name: title });
  const dialog = (/** @type {string} */ title) => b.page.getByRole('dialog', { name: title });

  async function selectDefault() {
    await item(DEFAULT_NAME).click();
    await waitUntil(async () => (await card('产品/专业').locator('.tm-chip').count()) === 35, {
      what: 'the default template details',
    });
  }

  it('creates a template that is selected with its three empty states', async () => {
    const { page } = b;
    assert.ok(await tm.getByText('选择左侧模板查看详情').isVisible());
    assert.ok(await tm.getByText('管理模板、专业、子专业和分类规则。系统会自动保留默认的「数据中心机电」模板。').isVisible());
    await tm.getByRole('button', { name: '新建模板' }).click();
    const d = dialog('新建模板');
    const create = d.getByRole('button', { name: '创建' });
    assert.equal(await create.isDisabled(), true);
    await d.getByPlaceholder('模板名称').fill('   ');
    assert.equal(await create.isDisabled(), true);
    // "取消" keeps the fields for the next opening.
    await d.getByPlaceholder('模板名称').fill('变电站模板');
    await d.getByPlaceholder('描述（可选）').fill('说明');
    await d.getByRole('button', { name: '取消' }).click();
    await tm.getByRole('button', { name: '新建模板' }).click();
    assert.equal(await d.getByPlaceholder('模板名称').inputValue(), '变电站模板');
    await create.click();
    await d.waitFor({ state: 'detached' });

    assert.equal(await tm.locator('.tm-item.is-active').textContent(), '变电站模板');
    for (const text of ['暂无专业', '暂无规则', '暂无章节规则']) assert.ok(await tm.getByText(text).isVisible(), text);
    const created = (await server.invoke('list_templates')).find((t) => t.name === '变电站模板');
    assert.ok(created);
    assert.equal(created.description, '说明');
    // The fields start empty again after a creation.
    await tm.getByRole('button', { name: '新建模板' }).click();
    assert.equal(await d.getByPlaceholder('模板名称').inputValue(), '');
    await d.getByRole('button', { name: '取消' }).click();

    // Disciplines and subdisciplines: add, edit, delete.
    await card('产品/专业').getByRole('button', { name: '添加专业' }).click();
    await dialog('添加专业').getByPlaceholder('专业名称 (如 电气)').fill(' 变电 ');
    await dialog('添加专业').getByPlaceholder('专业名称 (如 电气)').press('Enter');
    await dialog('添加专业').waitFor({ state: 'detached' });
    const discipline = card('产品/专业').locator('.tm-discipline').filter({ hasText: '变电' });
    await discipline.waitFor();
    await discipline.getByRole('button', { name: '+ 子专业' }).click();
    await dialog('添加子专业').getByPlaceholder('子专业名称 (如 Transformer)').fill('GIS');
    await dialog('添加子专业').getByRole('button', { name: '添加' }).click();
    await discipline.getByText('GIS').waitFor();

    await tm.getByRole('button', { name: '编辑专业 变电' }).click();
    const edit = dialog('编辑专业');
    assert.equal(await edit.getByPlaceholder('专业名称').inputValue(), '变电');
    assert.equal(await edit.getByPlaceholder('导出文件夹（可选）').inputValue(), '');
    await edit.getByPlaceholder('专业名称').fill('变电站');
    await edit.getByPlaceholder('导出文件夹（可选）').fill(' 01-变电 ');
    await edit.getByRole('button', { name: '保存' }).click();
    await edit.waitFor({ state: 'detached' });
    await tm.getByText('01-变电').waitFor();

    await tm.getByRole('button', { name: '编辑子专业 GIS' }).click();
    await dialog('编辑子专业').getByPlaceholder('子专业名称').fill('GIS 组合电器');
    await dialog('编辑子专业').getByRole('button', { name: '保存' }).click();
    await tm.getByText('GIS 组合电器').waitFor();
    const [stored] = await server.invoke('list_template_disciplines', { templateId: created.id });
    assert.deepEqual([stored.name, stored.export_folder], ['变电站', '01-变电']);
    await screenshot(page, 'template-manager-new');

    await server.scriptDialogs({ reset: true, confirm: [true, true] });
    await tm.getByRole('button', { name: '删除子专业 GIS 组合电器' }).click();
    await tm.getByText('GIS 组合电器').waitFor({ state: 'detached' });
    await tm.getByRole('button', { name: '删除专业 变电站' }).click();
    await tm.getByText('暂无专业').waitFor();
    assert.deepEqual(
      (await server.dialogCalls()).map((c) => c.message),
      ['确定删除子专业“GIS 组合电器”？', '确定删除专业“变电站”？该专业下的子专业也会一并删除。'],
    );
    assert.deepEqual(await server.invoke('list_template_disciplines', { templateId: created.id }), []);
  });

  it('submits each of its field dialogs with Enter in a text field', async () => {
    const discipline = () => card('产品/专业').locator('.tm-discipline').filter({ hasText: '回车专业' });
    const steps = [
      {
        open: () => tm.getByRole('button', { name: '新建模板' }),
        title: '新建模板',
        field: '描述（可选）',
        fill: [['模板名称', '回车模板']],
        shown: () => tm.locator('.tm-item.is-active', { hasText: '回车模板' }),
      },
      {
        open: () => card('产品/专业').getByRole('button', { name: '添加专业' }),
        title: '添加专业',
        field: '专业名称 (如 电气)',
        fill: [['专业名称 (如 电气)', '回车专业']],
        shown: discipline,
      },
      {
        open: () => discipline().getByRole('button', { name: '+ 子专业' }),
        title: '添加子专业',
        field: '子专业名称 (如 Transformer)',
        fill: [['子专业名称 (如 Transformer)', '回车子专业']],
        shown: () => discipline().getByText('回车子专业', { exact: true }),
      },
      {
        open: () => tm.getByRole('button', { name: '编辑专业 回车专业' }),
        title: '编辑专业',
        field: '导出文件夹（可选）',
        fill: [['导出文件夹（可选）', '回车目录']],
        shown: () => tm.getByText('回车目录'),
      },
      {
        open: () => tm.getByRole('button', { name: '编辑子专业 回车子专业' }),
        title: '编辑子专业',
        field: '子专业名称',
        fill: [['子专业名称', '回车子专业改']],
        shown: () => discipline().getByText('回车子专业改', { exact: true }),
      },
      {
        open: () => card('章节分类规则').getByRole('button', { name: '添加规则' }),
        title: '添加章节分类规则',
        field: "名称关键词 (如 '技术方案')",
        fill: [["名称关键词 (如 '技术方案')", '回车关键词']],
        shown: () => card('章节分类规则').getByText('"回车关键词"'),
      },
    ];
    for (const step of steps) {
      await step.open().click();
      const d = dialog(step.title);
      for (const [placeholder, value] of step.fill) await d.getByPlaceholder(placeholder).fill(value);
      await d.getByPlaceholder(step.field).press('Enter');
      await d.waitFor({ state: 'detached' });
      await step.shown().waitFor();
    }
    assert.deepEqual(await messages(server), []);
  });

  it('refuses a duplicate discipline with the backend text and keeps the dialog open', async () => {
    await selectDefault();
    await card('产品/专业').getByRole('button', { name: '添加专业' }).click();
    const d = dialog('添加专业');
    await d.getByPlaceholder('专业名称 (如 电气)').fill('电气');
    await d.getByRole('button', { name: '添加' }).click();
    assert.deepEqual(await waitForMessages(server, 1), ["模板专业 '电气' 已存在"]);
    assert.ok(await d.isVisible());
    assert.equal(await d.getByPlaceholder('专业名称 (如 电气)').inputValue(), '电气');
    assert.equal(await d.getByRole('button', { name: '添加' }).isDisabled(), false);
    await screenshot(b.page, 'template-manager-duplicate');
    // A click outside the inner dialog closes only that dialog.
    await b.page.mouse.click(5, 5);
    await d.waitFor({ state: 'detached' });
    assert.ok(await tm.isVisible());
  });

  it('refuses a discipline rule without a discipline, then adds rules in priority order', async () => {
    await selectDefault();
    const rules = card('文档分类规则');
    await rules.getByRole('button', { name: '添加规则' }).click();
    const d = dialog('添加文档分类规则');
    assert.deepEqual(
      await d
        .locator('select')
        .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label') + '=' + /** @type {HTMLSelectElement} */ (e).value)),
      ['匹配范围=relative_path', '匹配方式=contains', '目标层级=discipline', '目标专业='],
    );
    await d.getByPlaceholder('关键词').fill('变压器');
    await d.getByRole('button', { name: '添加' }).click();
    assert.deepEqual(await waitForMessages(server, 1), ['专业级规则必须提供目标模板专业']);
    assert.ok(await d.isVisible());
    assert.equal(await d.getByPlaceholder('关键词').inputValue(), '变压器');

    // Subdiscipline level: the subdiscipline choice follows the discipline,
    // and choosing another discipline clears it.
    await d.getByLabel('目标层级').selectOption('subdiscipline');
    await d.getByLabel('目标专业').selectOption({ label: '电气' });
    const sub = d.getByLabel('目标子专业');
    assert.equal(await sub.locator('option').first().textContent(), '选择子专业');
    assert.equal(await sub.locator('option').count(), 9);
    await sub.selectOption({ label: 'Transformer' });
    await d.getByLabel('目标专业').selectOption({ label: '暖通' });
    assert.equal(await sub.inputValue(), '');
    await d.getByLabel('目标专业').selectOption({ label: '电气' });
    await sub.selectOption({ label: 'Transformer' });
    await d.getByLabel('匹配范围').selectOption({ label: '文件名' });
    await d.getByLabel('匹配方式').selectOption({ label: '前缀' });
    await screenshot(b.page, 'template-rule-dialog');
    await d.getByRole('button', { name: '添加' }).click();
    await d.waitFor({ state: 'detached' });
    await rules.getByRole('button', { name: '添加规则' }).click();
    // Every field is back to its initial value after an added rule.
    assert.equal(await d.getByPlaceholder('关键词').inputValue(), '');
    assert.equal(await d.getByLabel('目标层级').inputValue(), 'discipline');
    await d.getByLabel('目标层级').selectOption('project');
    assert.equal(await d.getByLabel('目标专业').count(), 0);
    await d.getByPlaceholder('关键词').fill('招标文件');
    await d.getByRole('button', { name: '添加' }).click();
    await d.waitFor({ state: 'detached' });

    assert.deepEqual(
      await rules
        .locator('.tm-rule')
        .evaluateAll((els) => els.map((e) => /** @type {HTMLElement} */ (e).innerText.replace(/\s+/g, ' '))),
      ['变压器 file_name · starts_with · subdiscipline · P50', '招标文件 relative_path · contains · project · P50'],
    );
    const templates = await server.invoke('list_templates');
    const stored = await server.invoke('list_template_classification_rules', {
      templateId: templates.find((t) => t.name === DEFAULT_NAME)?.id,
    });
    assert.deepEqual(
      stored.map((r) => [r.name, r.keywords, r.enabled, r.priority, r.target_level, r.target_template_subdiscipline_id !== null]),
      [
        ['变压器', '变压器', 1, 50, 'subdiscipline', true],
        ['招标文件', '招标文件', 1, 50, 'project', false],
      ],
    );
    assert.equal((await messages(server)).length, 1);
  });

  it('deletes the default template, which is back on reopening and through "生成核心模板"', async () => {
    const { page } = b;
    await selectDefault();
    await screenshot(page, 'template-manager-default');
    await server.scriptDialogs({ reset: true, confirm: [true] });
    await item(DEFAULT_NAME)
      .getByRole('button', { name: `删除模板 ${DEFAULT_NAME}` })
      .click();
    await item(DEFAULT_NAME).waitFor({ state: 'detached' });
    assert.deepEqual(
      (await server.dialogCalls()).map((c) => [c.kind, c.message]),
      [['confirm', '确定删除该模板？']],
    );
    assert.ok(await tm.getByText('选择左侧模板查看详情').isVisible());
    assert.ok(await tm.getByText('默认模板会自动生成；如果需要扩展，可以继续新建模板或生成核心模板。').isVisible());
    assert.deepEqual(await server.invoke('list_templates'), []);

    await tm.getByRole('button', { name: '关闭' }).click();
    await tm.waitFor({ state: 'detached' });
    tm = await openTemplateManager(page);
    await item(DEFAULT_NAME).waitFor();
    assert.ok(await tm.getByText('选择左侧模板查看详情').isVisible());

    // Deleted again, "生成核心模板" brings it back selected with its details.
    await server.scriptDialogs({ reset: true, confirm: [true] });
    await item(DEFAULT_NAME)
      .getByRole('button', { name: `删除模板 ${DEFAULT_NAME}` })
      .click();
    await item(DEFAULT_NAME).waitFor({ state: 'detached' });
    await tm.getByRole('button', { name: '生成核心模板' }).click();
    await tm.locator('.tm-item.is-active').filter({ hasText: DEFAULT_NAME }).waitFor();
    await waitUntil(async () => (await card('产品/专业').locator('.tm-discipline').count()) === 6, {
      what: 'the restored disciplines',
    });
  });

  it('fills a template with the data-centre seed through "补齐核心设备"', async () => {
    await tm.getByRole('button', { name: '新建模板' }).click();
    await dialog('新建模板').getByPlaceholder('模板名称').fill('补齐模板');
    await dialog('新建模板').getByRole('button', { name: '创建' }).click();
    await tm.getByText('暂无专业').waitFor();
    await card('产品/专业').getByRole('button', { name: '补齐核心设备' }).click();
    await waitUntil(async () => (await card('产品/专业').locator('.tm-chip').count()) === 35, { what: 'the seed' });
    assert.deepEqual(await card('产品/专业').locator('.tm-discipline-name').allTextContents(), [
      '电气',
      '暖通',
      '消防',
      '给排水',
      '弱电',
      '建筑',
    ]);
  });
});
