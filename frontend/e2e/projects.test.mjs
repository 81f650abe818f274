// The project manager and the new-project button against the real backend:
// creating from the default template, applying it again, switching, search,
// editing, deleting, and chapter types set by a template's patterns.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import {
  messages,
  openProjectManager,
  openTemplateManager,
  projectCard,
  stepCount,
  waitForMessages,
  waitUntil,
  watchCommands,
} from './managerSupport.mjs';

const SEED_DISCIPLINES = ['电气', '暖通', '消防', '给排水', '弱电', '建筑'];
const LAST_KEY = 'quillstone:last-project-id';

/**
 * @param {import('./harness.mjs').Server} server
 * @param {number} projectId
 */
async function structureOf(server, projectId) {
  const [disciplines, subdisciplines, packages] = await Promise.all([
    server.invoke('list_disciplines', { projectId }),
    server.invoke('list_subdisciplines', { projectId }),
    server.invoke('list_packages', { projectId }),
  ]);
  return { disciplines, subdisciplines, packages };
}

describe('project management', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  beforeEach(async () => {
    server = await startServer();
    b = await openBrowser();
  });
  afterEach(async () => {
    await b?.close();
    await server?.stop();
  });

  it('creates a project from the default template on the home screen and applies the template again without adding anything', async () => {
    const { page } = b;
    const commands = watchCommands(page);
    await page.goto(server.url);
    await waitForStart(page);
    await page.getByRole('button', { name: '创建新项目' }).click();
    const dialog = page.getByRole('dialog', { name: '新建项目' });
    await dialog.waitFor();
    const select = dialog.getByLabel('模板', { exact: true });
    // The form takes the first listed template once the templates are in.
    await waitUntil(async () => (await select.inputValue()) !== '', { what: 'the template choice' });
    assert.equal(await select.locator('option:checked').textContent(), '数据中心机电');
    assert.equal(await select.locator('option').first().textContent(), '创建后不绑定模板');
    const submit = dialog.getByRole('button', { name: '创建并切换' });
    assert.equal(await submit.isDisabled(), true);
    await dialog.getByPlaceholder('项目名称').fill('  华南数据中心  ');
    await dialog.getByPlaceholder('项目描述（可选）').fill('一期机电');
    await screenshot(page, 'new-project-dialog');
    await submit.click();

    // The workspace opens as soon as the project exists; the template is
    // applied and bound after that.
    await page.locator('.workspace').waitFor();
    await waitUntil(() => commands.last('update_project_template'), { what: 'the template binding' });
    const [project] = await server.invoke('list_projects');
    assert.equal(project.name, '华南数据中心');
    assert.equal(project.description, '一期机电');
    assert.equal(await page.locator('.project-chip-name').textContent(), '华南数据中心');

    const { disciplines, subdisciplines, packages } = await structureOf(server, project.id);
    assert.deepEqual(
      disciplines.map((d) => [d.name, d.export_folder]),
      SEED_DISCIPLINES.map((n) => [n, n]),
    );
    assert.equal(subdisciplines.length, 35);
    assert.deepEqual(
      packages.map((p) => p.name),
      SEED_DISCIPLINES.map((n) => `${n}文档包`),
    );
    const templates = await server.invoke('list_templates');
    assert.equal(project.template_id, templates.find((t) => t.name === '数据中心机电')?.id);

    // The workspace reloaded the project's lists after the template was
    // bound: its stores hold the six disciplines and 35 computed packages.
    const bind = commands.all().findIndex((e) => e.cmd === 'update_project_template');
    assert.ok(bind >= 0);
    await waitUntil(
      () =>
        commands
          .all()
          .slice(bind)
          .some((e) => e.cmd === 'list_computed_packages' && Array.isArray(e.reply)),
      { what: 'the reload after binding' },
    );
    const after = commands.all().slice(bind);
    const lastReply = (/** @type {string} */ cmd) => after.filter((e) => e.cmd === cmd && e.reply !== undefined).at(-1)?.reply;
    assert.deepEqual(
      lastReply('list_disciplines').map((/** @type {{ name: string }} */ d) => d.name),
      SEED_DISCIPLINES,
    );
    assert.equal(lastReply('list_computed_packages').length, 35);
    // Once the package panel shows its statistics, "计算包" reads 35 there.
    const stat = page.locator('.package-builder').getByText('计算包', { exact: true });
    if ((await stat.count()) > 0) {
      await waitUntil(async () => /35/.test((await stat.locator('..').textContent()) ?? ''), { what: '计算包 35' });
    }

    // "初始化模板" again: the same answer, nothing new.
    const manager = await openProjectManager(page);
    const card = projectCard(manager, project.id);
    assert.equal(await card.locator('.pm-badge').textContent(), '当前');
    assert.match((await card.textContent()) ?? '', /ID \d+模板 数据中心机电\d{4}-\d{2}-\d{2}/);
    await screenshot(page, 'project-manager');
    await server.scriptDialogs({ reset: true });
    await card.getByRole('button', { name: '初始化模板' }).click();
    assert.deepEqual(await waitForMessages(server, 1), ['模板已绑定并初始化完成']);
    const again = await structureOf(server, project.id);
    assert.equal(again.disciplines.length, 6);
    assert.equal(again.subdisciplines.length, 35);
    assert.equal(again.packages.length, 6);
    assert.deepEqual(b.errors, []);
  });

  it('deletes the only project after the question and returns to the home screen', async () => {
    const { page } = b;
    const project = await server.invoke('create_project', { name: '唯一项目', templateId: null });
    await page.goto(server.url);
    await waitForStart(page);
    await page.locator('.workspace').waitFor();
    const manager = await openProjectManager(page);
    const remove = projectCard(manager, project.id).getByRole('button', { name: '删除' });

    // A no leaves everything as it was.
    await server.scriptDialogs({ reset: true, confirm: [false] });
    await remove.click();
    await waitUntil(async () => (await server.dialogCalls()).length === 1, { what: 'the question' });
    assert.equal((await server.invoke('list_projects')).length, 1);

    await server.scriptDialogs({ reset: true, confirm: [true] });
    await remove.click();
    await page.locator('.home-card').waitFor();
    const calls = await server.dialogCalls();
    assert.deepEqual(
      calls.map((c) => [c.kind, c.message]),
      [['confirm', '确定删除项目「唯一项目」吗？']],
    );
    assert.deepEqual(await server.invoke('list_projects'), []);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), LAST_KEY), null);
    // The manager stays open over the home screen, now empty.
    assert.ok(await manager.getByText('还没有项目').isVisible());
    assert.ok(await manager.getByText('先创建一个项目开始工作。').isVisible());
    assert.equal(await manager.locator('#project-manager-title').textContent(), '项目 0 个项目');
    await screenshot(page, 'project-manager-empty');
  });

  it('searches by name, description and id, and switches to a found project', async () => {
    const { page } = b;
    const names = ['甲', '乙', '丙', '丁', '戊', '己', '庚', '辛', '壬', '癸', '子', '丑', '寅'];
    const created = [];
    for (const [i, n] of names.entries()) {
      created.push(
        await server.invoke('create_project', {
          name: `${n}项目`,
          description: i === 2 ? '共12册' : null,
          templateId: null,
        }),
      );
    }
    const twelve = created.find((p) => p.id === 12);
    assert.ok(twelve, 'a project with id 12');
    // The first project is made current: without a stored one the page takes
    // the most recently updated, and projects made within one second tie.
    await page.goto(server.url);
    await waitForStart(page);
    await page.evaluate(([k, id]) => localStorage.setItem(k, String(id)), /** @type {const} */ ([LAST_KEY, created[0].id]));
    await page.reload();
    await waitForStart(page);
    assert.equal(await page.locator('.project-chip-name').textContent(), created[0].name);
    const manager = await openProjectManager(page);
    const search = manager.getByPlaceholder('搜索名称 / 描述 / ID');
    const shown = async () =>
      (await manager.locator('.pm-card').evaluateAll((cards) => cards.map((c) => Number(c.dataset.projectId)))).sort(
        (x, y) => x - y,
      );

    // Searches on the name, the description and the id; a blank one shows all.
    /** @type {[string, number[]][]} */
    const cases = [
      ['12', [created[2].id, 12]],
      ['丙项目', [created[2].id]],
      ['共12', [created[2].id]],
      ['   ', created.map((p) => p.id)],
    ];
    for (const [text, ids] of cases) {
      await search.fill(text);
      assert.deepEqual(await shown(), ids, text);
      assert.equal(await manager.locator('.pm-list-count').textContent(), String(ids.length), text);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    await search.fill('12');
    await screenshot(page, 'project-manager-search-1440');
    await page.setViewportSize({ width: 1200, height: 800 });
    await search.fill('没有这种项目');
    assert.ok(await manager.getByText('没有匹配的项目').isVisible());
    assert.ok(await manager.getByText('试试换个关键词，或直接创建一个新项目。').isVisible());

    // A click on a card that is not current switches to it and closes.
    await search.fill('12');
    const card = projectCard(manager, 12);
    assert.equal(await card.locator('.pm-card-main').getAttribute('title'), '点击切换到该项目');
    await card.click();
    await manager.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.project-chip-name').textContent(), twelve.name);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), LAST_KEY), '12');
    const reopened = await openProjectManager(page);
    const current = projectCard(reopened, 12);
    assert.equal(await current.locator('.pm-card-main').getAttribute('title'), '当前项目');
    assert.equal(await current.locator('.pm-card-main').isDisabled(), true);
    assert.equal(await current.getByRole('button', { name: '切换' }).count(), 0);
    // Every opening starts with an empty search.
    assert.equal(await reopened.getByPlaceholder('搜索名称 / 描述 / ID').inputValue(), '');
  });

  it('edits a project and binds a template there without applying it', async () => {
    const { page } = b;
    const project = await server.invoke('create_project', { name: '旧名称', description: '旧描述', templateId: null });
    await page.goto(server.url);
    await waitForStart(page);
    const manager = await openProjectManager(page);
    const card = projectCard(manager, project.id);
    assert.equal(await card.getByRole('button', { name: '初始化模板' }).isDisabled(), true);

    await card.getByRole('button', { name: '编辑' }).click();
    const editor = page.getByRole('dialog', { name: '编辑项目' });
    assert.ok(await editor.getByText('修改项目名称、描述和绑定模板。').isVisible());
    assert.equal(await editor.getByPlaceholder('项目名称').inputValue(), '旧名称');
    assert.equal(await editor.getByPlaceholder('项目描述（可选）').inputValue(), '旧描述');
    // A blank name cannot be saved; a click outside closes the editor only.
    await editor.getByPlaceholder('项目名称').fill('   ');
    assert.equal(await editor.getByRole('button', { name: '保存' }).isDisabled(), true);
    await page.mouse.click(5, 5);
    await editor.waitFor({ state: 'detached' });
    assert.ok(await manager.isVisible());

    await card.getByRole('button', { name: '编辑' }).click();
    await editor.getByPlaceholder('项目名称').fill(' 新名称 ');
    await editor.getByPlaceholder('项目描述（可选）').fill('  ');
    await editor.getByLabel('模板', { exact: true }).selectOption({ label: '数据中心机电' });
    await screenshot(page, 'project-edit-dialog');
    await editor.getByPlaceholder('项目名称').press('Enter');
    await editor.waitFor({ state: 'detached' });
    const [updated] = await server.invoke('list_projects');
    assert.equal(updated.name, '新名称');
    // The backend keeps an absent description as the empty text.
    assert.equal(updated.description, '');
    assert.ok(updated.template_id !== null);
    assert.deepEqual((await structureOf(server, project.id)).disciplines, []);
    assert.equal(await page.locator('.project-chip-name').textContent(), '新名称');
    assert.equal(await card.getByRole('button', { name: '初始化模板' }).isDisabled(), false);
  });

  it('reports a package that "初始化模板" cannot create and applies the rest; applying again adds it', async () => {
    const { page } = b;
    const template = await server.invoke('ensure_default_template');
    const project = await server.invoke('create_project', { name: '缺包项目', templateId: template.id });
    await page.goto(server.url);
    await waitForStart(page);
    const locked = '数据库正被其他操作占用（数据库错误码 5）';
    await page.route('**/__ipc/invoke', (route) => {
      const body = route.request().postDataBuffer();
      if (!body?.includes('"create_package"') || !body.includes('暖通文档包')) return route.continue();
      return route.fulfill({ status: 200, headers: { 'X-Quillstone-Reply': 'error' }, body: `创建文档包失败: ${locked}` });
    });
    const manager = await openProjectManager(page);
    await server.scriptDialogs({ reset: true });
    await projectCard(manager, project.id).getByRole('button', { name: '初始化模板' }).click();
    assert.deepEqual((await waitForMessages(server, 2)).sort(), [`创建文档包失败: ${locked}`, '模板已绑定并初始化完成'].sort());
    let structure = await structureOf(server, project.id);
    assert.equal(structure.disciplines.length, 6);
    assert.equal(structure.subdisciplines.length, 35);
    assert.deepEqual(
      structure.packages.map((p) => p.name),
      SEED_DISCIPLINES.filter((n) => n !== '暖通').map((n) => `${n}文档包`),
    );

    await page.unroute('**/__ipc/invoke');
    await server.scriptDialogs({ reset: true });
    await projectCard(manager, project.id).getByRole('button', { name: '初始化模板' }).click();
    assert.deepEqual(await waitForMessages(server, 1), ['模板已绑定并初始化完成']);
    structure = await structureOf(server, project.id);
    assert.deepEqual(structure.packages.map((p) => p.name).sort(), SEED_DISCIPLINES.map((n) => `${n}文档包`).sort());
    assert.deepEqual(b.errors, []);
  });

  it('types unassigned chapters by the template patterns through "初始化模板"', async () => {
    const { page } = b;
    const template = await server.invoke('create_template', { name: '章节模板', description: null });
    const project = await server.invoke('create_project', { name: '章节项目', templateId: template.id });
    const doc = await server.invoke('import_pdf', {
      projectId: project.id,
      filePath: '/tmp/qs-e2e-none.pdf',
      fileName: 'none.pdf',
      pageCount: 20,
      fileSize: 100,
      md5: 'abc',
    });
    const section = async (/** @type {string} */ name, /** @type {number} */ start, /** @type {string} */ sectionType) =>
      server.invoke('create_section', {
        sourceDocumentId: doc.id,
        name,
        startPage: start,
        endPage: start + 1,
        sectionType,
      });
    await section('技术方案-电气', 1, 'unassigned');
    await section('电气系统说明', 3, 'unassigned');
    await section('技术方案-暖通', 5, 'discipline_shared');
    await section('abc 附录', 7, 'unassigned');

    await page.goto(server.url);
    await waitForStart(page);
    // The patterns are added in the template manager, in this order.
    const tm = await openTemplateManager(page);
    await tm.locator(`.tm-item[data-template-id="${template.id}"]`).click();
    const chapterCard = tm.getByRole('region', { name: '章节分类规则' });
    for (const [keyword, label] of [
      ['技术方案', '项目级'],
      ['电气', '专业独有'],
      ['Abc', '专业共享'],
    ]) {
      await chapterCard.getByRole('button', { name: '添加规则' }).click();
      const dialog = page.getByRole('dialog', { name: '添加章节分类规则' });
      await dialog.getByPlaceholder("名称关键词 (如 '技术方案')").fill(keyword);
      await dialog.getByLabel('章节类型').selectOption({ label });
      await dialog.getByRole('button', { name: '添加' }).click();
      await dialog.waitFor({ state: 'detached' });
    }
    assert.deepEqual(await chapterCard.locator('.tm-pattern').evaluateAll((els) => els.map((e) => e.textContent)), [
      '"技术方案"项目级',
      '"电气"专业独有',
      '"Abc"专业共享',
    ]);
    await tm.getByRole('button', { name: '关闭' }).click();

    const manager = await openProjectManager(page);
    await server.scriptDialogs({ reset: true });
    await projectCard(manager, project.id).getByRole('button', { name: '初始化模板' }).click();
    assert.deepEqual(await waitForMessages(server, 1), ['模板已绑定并初始化完成']);
    const types = Object.fromEntries(
      (await server.invoke('list_sections_by_project', { projectId: project.id })).map((s) => [s.name, s.section_type]),
    );
    assert.deepEqual(types, {
      '技术方案-电气': 'project_level',
      电气系统说明: 'discipline_specific',
      '技术方案-暖通': 'discipline_shared',
      'abc 附录': 'unassigned',
    });
  });

  it('keeps the manager opened from the home screen over the new workspace', async () => {
    const { page } = b;
    await page.goto(server.url);
    await waitForStart(page);
    const manager = await openProjectManager(page, '打开已有项目');
    assert.ok(await manager.getByText('还没有项目').isVisible());
    await manager.getByLabel('模板', { exact: true }).selectOption({ label: '不绑定模板' });
    await manager.getByPlaceholder('项目名称').fill('主页创建');
    await manager.getByPlaceholder('描述（可选）').press('Enter');
    await page.locator('.workspace').waitFor();
    const [project] = await server.invoke('list_projects');
    const card = projectCard(manager, project.id);
    await card.waitFor();
    assert.equal(await card.locator('.pm-badge').textContent(), '当前');
    assert.equal(await manager.getByPlaceholder('项目名称').inputValue(), '');
    assert.equal(project.template_id, null);
    assert.deepEqual((await structureOf(server, project.id)).disciplines, []);
  });

  it('reports a failed creation; the manager has emptied its fields, the dialog keeps them', async () => {
    const { page } = b;
    await page.goto(server.url);
    await waitForStart(page);
    // The template chosen in the dialog is deleted behind the page's back:
    // the backend refuses the project.
    await page.getByRole('button', { name: '创建新项目' }).click();
    const dialog = page.getByRole('dialog', { name: '新建项目' });
    const select = dialog.getByLabel('模板', { exact: true });
    await waitUntil(async () => (await select.inputValue()) !== '', { what: 'the template choice' });
    await server.invoke('delete_template', { id: Number(await select.inputValue()) });
    await server.scriptDialogs({ reset: true });
    await dialog.getByPlaceholder('项目名称').fill('不会创建');
    await dialog.getByRole('button', { name: '创建并切换' }).click();
    const [text] = await waitForMessages(server, 1);
    // The view's prefix, then the backend's text as it stands.
    assert.equal(text, '创建项目失败: 创建项目失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）');
    assert.ok(await dialog.isVisible());
    assert.equal(await dialog.getByPlaceholder('项目名称').inputValue(), '不会创建');
    assert.equal(await dialog.getByRole('button', { name: '创建并切换' }).isDisabled(), false);
    await dialog.getByRole('button', { name: '取消' }).click();

    // The project is created, then applying the template fails: it stays
    // current with the template id sent at creation.
    const template = await server.invoke('ensure_default_template');
    await page.route('**/__ipc/invoke', async (route) => {
      const body = route.request().postDataBuffer();
      if (body && body.includes('"create_discipline"')) {
        return route.fulfill({ status: 200, headers: { 'X-Quillstone-Reply': 'error' }, body: '创建专业失败: disk I/O error' });
      }
      return route.continue();
    });
    const manager = await openProjectManager(page, '打开已有项目');
    // The manager reloads the templates; the deleted one may still be listed
    // under the same name until it has.
    const choice = manager.getByLabel('模板', { exact: true });
    await waitUntil(async () => (await choice.locator(`option[value="${template.id}"]`).count()) === 1, {
      what: 'the recreated template',
    });
    await choice.selectOption(String(template.id));
    await manager.getByPlaceholder('项目名称').fill('半途项目');
    await manager.getByPlaceholder('描述（可选）').fill('说明');
    await server.scriptDialogs({ reset: true });
    await manager.getByRole('button', { name: '创建并进入' }).click();
    assert.deepEqual(await waitForMessages(server, 1), ['创建项目失败: 创建专业失败: disk I/O error']);
    const project = (await server.invoke('list_projects')).find((p) => p.name === '半途项目');
    assert.ok(project);
    assert.equal(project.template_id, template.id);
    assert.equal(await page.locator('.project-chip-name').textContent(), '半途项目');
    assert.equal(await manager.getByPlaceholder('项目名称').inputValue(), '');
    assert.equal(await manager.getByPlaceholder('描述（可选）').inputValue(), '');
    assert.equal(await manager.getByRole('button', { name: '创建并进入' }).count(), 1);
  });

  it('creates nothing twice when a submit button is clicked twice at once', async () => {
    const { page } = b;
    await page.goto(server.url);
    await waitForStart(page);
    // Two clicks before the page has drawn anything in between.
    const doubleClick = (/** @type {import('playwright-core').Locator} */ button) =>
      button.evaluate((/** @type {HTMLElement} */ el) => {
        el.click();
        el.click();
      });

    await page.getByRole('button', { name: '创建新项目' }).click();
    const dialog = page.getByRole('dialog', { name: '新建项目' });
    await dialog.getByPlaceholder('项目名称').fill('只建一次');
    await dialog.getByLabel('模板', { exact: true }).selectOption({ label: '创建后不绑定模板' });
    await doubleClick(dialog.getByRole('button', { name: '创建并切换' }));
    await page.locator('.workspace').waitFor();

    const manager = await openProjectManager(page);
    await manager.getByPlaceholder('项目名称').fill('再建一次');
    await manager.getByLabel('模板', { exact: true }).selectOption({ label: '数据中心机电' });
    await doubleClick(manager.getByRole('button', { name: '创建并进入' }));
    await waitUntil(async () => (await manager.getByPlaceholder('项目名称').inputValue()) === '', {
      what: 'the cleared form',
    });
    await waitUntil(async () => (await manager.getByRole('button', { name: '创建并进入' }).count()) === 1, {
      what: 'the creation to end',
    });
    // Both may carry the same second, so the list's order between them is open.
    const projects = await server.invoke('list_projects');
    assert.deepEqual(projects.map((p) => p.name).sort(), ['再建一次', '只建一次'].sort());
    const newest = projects.find((p) => p.name === '再建一次');
    assert.ok(newest);
    assert.equal((await structureOf(server, newest.id)).packages.length, 6);
    await manager.getByRole('button', { name: '关闭' }).click();

    const tm = await openTemplateManager(page);
    await tm.getByRole('button', { name: '新建模板' }).click();
    const newTemplate = page.getByRole('dialog', { name: '新建模板' });
    await newTemplate.getByPlaceholder('模板名称').fill('重复模板');
    const submits = await stepCount(page, 'fieldDialogSubmits');
    await doubleClick(newTemplate.getByRole('button', { name: '创建' }));
    await newTemplate.waitFor({ state: 'detached' });
    // Every submit begun has ended (the second click began none).
    await page.waitForFunction((n) => {
      const s = window.__quillstone.steps;
      return s.fieldDialogSubmitsSettled > n && s.fieldDialogSubmitsSettled === s.fieldDialogSubmits && s.messagesPending === 0;
    }, submits);
    assert.equal(await stepCount(page, 'fieldDialogSubmits'), submits + 1);
    assert.equal((await server.invoke('list_templates')).filter((t) => t.name === '重复模板').length, 1);
    assert.deepEqual(await messages(server), []);
  });
});
