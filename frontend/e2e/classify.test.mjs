// The classification badge and drawer over the preview against the real
// backend: a document classified to a subdiscipline, a chapter to the
// project level, resets, keys, failures, and the computed packages that follow.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { importFile, makePagedPdf, openDocument, waitForDocuments, waitRendered } from './previewFixtures.mjs';

/** @typedef {import('./harness.mjs').Page} Page */

const storeValue = (/** @type {Page} */ page, /** @type {string} */ expr) =>
  page.evaluate(`(() => { const q = window.__quillstone; return ${expr}; })()`);

// The package panel's counts, by package title, once they match the backend's.
/**
 * @param {Page} page
 * @param {import('./harness.mjs').Server} server
 * @param {number} projectId
 * @param {(p: import('../src/api/records').ComputedPackage) => string} titleOf
 */
async function waitForPackageCounts(page, server, projectId, titleOf) {
  const expected = Object.fromEntries(
    (await server.invoke('list_computed_packages', { projectId })).map((p) => [titleOf(p), `${p.document_count} 份`]),
  );
  await page.waitForFunction((want) => {
    const shown = Object.fromEntries(
      [...document.querySelectorAll('.pkg-node')].map((n) => [
        n.querySelector('.pkg-node-title')?.textContent,
        n.querySelector('.pkg-node-count')?.textContent,
      ]),
    );
    return JSON.stringify(shown) === JSON.stringify(want);
  }, expected);
  return expected;
}

describe('classification badge and drawer', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('../src/api/records').Project} */
  let project;
  /** @type {import('../src/api/records').Discipline} */
  let electric;
  /** @type {import('../src/api/records').Discipline} */
  let hvac;
  /** @type {import('../src/api/records').Subdiscipline} */
  let strong;
  /** @type {import('../src/api/records').Subdiscipline} */
  let weak;
  /** @type {import('../src/api/records').SourceDocument} */
  let word;
  /** @type {import('../src/api/records').SourceDocument} */
  let pdf;
  /** @type {import('../src/api/records').Section} */
  let chapter;

  before(async () => {
    server = await startServer();
    project = await server.invoke('create_project', { name: '分类测试项目', templateId: null });
    electric = await server.invoke('create_discipline', { projectId: project.id, name: '电气' });
    hvac = await server.invoke('create_discipline', { projectId: project.id, name: '暖通' });
    strong = await server.invoke('create_subdiscipline', { disciplineId: electric.id, name: '强电' });
    weak = await server.invoke('create_subdiscipline', { disciplineId: electric.id, name: '弱电' });
    const dir = join(server.home, 'docs');
    word = await importFile(server, project.id, dir, '配电说明.docx', Buffer.from('word bytes'));
    pdf = await importFile(
      server,
      project.id,
      dir,
      '招标文件.pdf',
      await makePagedPdf(Array.from({ length: 6 }, () => [600, 800])),
      6,
    );
    chapter = await server.invoke('create_section', {
      sourceDocumentId: pdf.id,
      name: '第一章 投标须知',
      startPage: 3,
      endPage: 6,
      sectionType: 'unassigned',
    });
  });
  after(async () => {
    await server?.stop();
  });

  it('classifies a document and its chapter, with the computed packages following', async () => {
    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    const titleOf = (/** @type {import('../src/api/records').ComputedPackage} */ p) =>
      p.subdiscipline_id === strong.id ? '强电' : p.subdiscipline_id === weak.id ? '弱电' : '暖通';
    try {
      await page.goto(server.url);
      await waitForStart(page);
      await waitForDocuments(page, 2);
      await page.waitForFunction(() => window.__quillstone.sectionStore.sections.value.length === 1);
      const badge = page.locator('.classify-badge');
      const drawer = page.getByRole('dialog', { name: '分类操作' });

      // No document: no badge, and ↓ does nothing.
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.locator('.classify-layer').count(), 0);

      // Opened from the source panel.
      await page.locator(`.doc-row[data-doc-id="${word.id}"] .doc-name`).click();
      await badge.waitFor();
      assert.equal(await badge.getAttribute('title'), '展开分类操作 (↓) / 关闭 (↑ Esc)');
      assert.deepEqual(
        await Promise.all(
          ['.classify-badge-level', '.classify-pill', '.classify-keycap'].map((c) => badge.locator(c).textContent()),
        ),
        ['未分类', '未分类', '↓↑'],
      );
      await badge.click();
      await drawer.waitFor();
      assert.equal(await drawer.locator('.classify-drawer-title').textContent(), '配电说明.docx');
      assert.equal(await drawer.locator('.classify-drawer-title').getAttribute('title'), '配电说明.docx');
      assert.ok(await drawer.getByText('整本文档分类').isVisible());
      assert.equal(await drawer.locator('.classify-chip-auto').textContent(), '未分类');
      assert.equal(await drawer.locator('.classify-chip-level').textContent(), '未分类');

      // The lists and the two confirmations.
      const disciplineList = drawer.getByLabel('选择专业');
      const subList = drawer.getByLabel('选择子专业');
      const [confirmDiscipline, confirmSub] = [
        drawer.getByRole('button', { name: '确认' }).nth(0),
        drawer.getByRole('button', { name: '确认' }).nth(1),
      ];
      assert.deepEqual(await disciplineList.locator('option').allTextContents(), ['— 选择专业 —', '电气', '暖通']);
      assert.ok(await confirmDiscipline.isDisabled());
      assert.equal(await subList.count(), 0);
      await disciplineList.selectOption(String(electric.id));
      assert.ok(await confirmDiscipline.isEnabled());
      assert.deepEqual(await subList.locator('option').allTextContents(), ['— 选择子专业 —', '强电', '弱电']);
      assert.ok(await confirmSub.isDisabled());
      await subList.selectOption(String(weak.id));
      assert.equal(await drawer.locator('.classify-path').textContent(), '电气 / 弱电');
      // Another discipline clears the chosen subdiscipline.
      await disciplineList.selectOption(String(hvac.id));
      assert.equal(await subList.inputValue(), '');
      assert.ok(await confirmSub.isDisabled());
      assert.equal(await drawer.locator('.classify-path').textContent(), '暖通');
      await disciplineList.selectOption(String(electric.id));
      await subList.selectOption(String(strong.id));
      await screenshot(page, 'classify-drawer-1600x1000');
      await confirmSub.click();
      // The record is replaced first; the action ends after the packages' reload.
      await drawer.locator('.classify-chip-manual').waitFor();
      await drawer.getByText('保存中…').waitFor({ state: 'detached' });
      assert.equal(await drawer.locator('.classify-chip-manual').textContent(), '人工');
      assert.equal(await drawer.locator('.classify-chip-level').textContent(), '子专业级');

      const saved = (await server.invoke('list_documents', { projectId: project.id })).find((d) => d.id === word.id);
      assert.ok(saved);
      assert.deepEqual(
        [
          saved.classification_level,
          saved.discipline_id,
          saved.subdiscipline_id,
          saved.classification_status,
          saved.classification_source,
        ],
        ['subdiscipline', electric.id, strong.id, 'manual_confirmed', 'manual'],
      );
      // The computed packages follow: the store holds what the backend computes now.
      const expected = await server.invoke('list_computed_packages', { projectId: project.id });
      assert.equal(expected.find((p) => p.subdiscipline_id === strong.id)?.document_count, 1);
      assert.deepEqual(await storeValue(page, 'q.classificationStore.computedPackages.value'), expected);
      assert.equal((await waitForPackageCounts(page, server, project.id, titleOf))['强电'], '1 份');

      // Esc and ↑ close the drawer, ↓ opens it; the badge shows the new classification.
      await page.keyboard.press('Escape');
      await badge.waitFor();
      assert.equal(await badge.locator('.classify-badge-level').textContent(), '子专业级');
      assert.equal(await badge.locator('.classify-pill').textContent(), '人工');
      await page.keyboard.press('ArrowDown');
      await drawer.waitFor();
      assert.equal(await disciplineList.inputValue(), String(electric.id));
      assert.equal(await subList.inputValue(), String(strong.id));
      await page.keyboard.press('ArrowUp');
      await badge.waitFor();
      assert.equal(await drawer.count(), 0);

      // The chapter: chosen anywhere, it opens at its start page and the drawer acts on it.
      await page.locator(`.doc-row[data-doc-id="${pdf.id}"] .doc-name`).click();
      await page.locator('.chapter-row', { hasText: '第一章 投标须知' }).click();
      await page.waitForFunction(
        () => /** @type {HTMLInputElement | null} */ (document.querySelector('.page-field input'))?.value === '3',
      );
      await waitRendered(page);
      assert.equal(await page.getByLabel('页码').inputValue(), '3');
      assert.equal(await badge.locator('.classify-badge-level').textContent(), '未分类');
      await page.keyboard.press('ArrowDown');
      await drawer.waitFor();
      assert.equal(await drawer.locator('.classify-drawer-title').textContent(), '招标文件.pdf · 第一章 投标须知');
      assert.ok(await drawer.getByText('章节分类').isVisible());
      // A chapter's source is manual: the status chip is green.
      assert.equal(await drawer.locator('.classify-chip-manual').textContent(), '未分类');
      assert.equal(await disciplineList.inputValue(), '');

      await drawer.getByRole('button', { name: '项目级' }).click();
      await page.waitForFunction(
        () => window.__quillstone.sectionStore.selectedSection.value?.classification_level === 'project',
      );
      await drawer.locator('.classify-chip-level', { hasText: '项目级' }).waitFor();
      await page.waitForFunction(() => {
        const c = window.__quillstone.classificationStore;
        return (c.computedPackageItems.value.get(c.selectedComputedPackageId.value ?? '') ?? []).some(
          (e) => e.source_kind === 'project',
        );
      });
      const selectedId = await storeValue(page, 'q.classificationStore.selectedComputedPackageId.value');
      const selectedPkg = (await server.invoke('list_computed_packages', { projectId: project.id })).find(
        (p) => p.id === selectedId,
      );
      assert.ok(selectedPkg);
      const entries = await storeValue(
        page,
        `q.classificationStore.computedPackageItems.value.get(${JSON.stringify(selectedId)})`,
      );
      assert.deepEqual(
        entries,
        await server.invoke('list_computed_package_documents', {
          projectId: project.id,
          disciplineId: selectedPkg.discipline_id,
          subdisciplineId: selectedPkg.subdiscipline_id,
        }),
      );
      assert.deepEqual(
        entries.filter((e) => e.source_kind === 'project').map((e) => [e.item_type, e.section_id, e.start_page, e.end_page]),
        [['section', chapter.id, 3, 6]],
      );
      assert.deepEqual(
        await storeValue(page, 'q.classificationStore.computedPackages.value'),
        await server.invoke('list_computed_packages', { projectId: project.id }),
      );
      // The package panel shows it under "项目级来源", and the counts follow.
      const origin = page.locator('.pkg-origin[data-origin="project"]');
      await origin.waitFor();
      assert.equal(await origin.locator('.pkg-origin-head').textContent(), '项目级来源');
      assert.deepEqual(await origin.locator('.pkg-entry-name').allTextContents(), [
        entries.find((e) => e.source_kind === 'project')?.display_name,
      ]);
      await waitForPackageCounts(page, server, project.id, titleOf);
      await screenshot(page, 'classify-chapter-project-1600x1000');
      const sectionNow = (await server.invoke('list_sections_by_project', { projectId: project.id }))[0];
      assert.equal(sectionNow.classification_level, 'project');
      // The document itself keeps its own classification.
      assert.equal(
        (await server.invoke('list_documents', { projectId: project.id })).find((d) => d.id === pdf.id)?.classification_level,
        'unclassified',
      );

      // "恢复自动" on the chapter reloads the packages and the selected package's entries.
      await drawer.getByRole('button', { name: '恢复自动' }).click();
      await page.waitForFunction(
        () => window.__quillstone.sectionStore.selectedSection.value?.classification_level === 'unclassified',
      );
      await page.waitForFunction(() => {
        const c = window.__quillstone.classificationStore;
        return !(c.computedPackageItems.value.get(c.selectedComputedPackageId.value ?? '') ?? []).some(
          (e) => e.source_kind === 'project',
        );
      });
      await page.locator('.pkg-origin[data-origin="project"]').waitFor({ state: 'detached' });

      // A document chosen again: the section selection goes, the drawer acts on the document.
      await page.evaluate((id) => {
        window.__quillstone.sectionStore.setSelectedSection(null);
        window.__quillstone.documentStore.openDocument(id);
      }, word.id);
      await drawer.locator('.classify-drawer-title', { hasText: '配电说明.docx' }).waitFor();
      assert.equal(await disciplineList.inputValue(), String(electric.id));
      // "恢复自动" on a document reloads the packages.
      const packageLoads = [];
      page.on('request', (r) => r.postDataBuffer()?.includes('"list_computed_packages"') && packageLoads.push(r));
      await drawer.getByRole('button', { name: '恢复自动' }).click();
      await drawer.locator('.classify-chip-level', { hasText: '未分类' }).waitFor();
      await page.waitForFunction(() => document.querySelector('.classify-saving') === null);
      assert.equal(packageLoads.length, 1);
      assert.equal(await drawer.locator('.classify-chip-auto').count(), 1);
      assert.deepEqual(
        await storeValue(page, 'q.classificationStore.computedPackages.value'),
        await server.invoke('list_computed_packages', { projectId: project.id }),
      );
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('shows the failure of an action, and loses the badge with the document', async () => {
    const b = await openBrowser({ width: 1600, height: 1000 });
    const { page } = b;
    try {
      await page.goto(server.url);
      await waitForStart(page);
      await waitForDocuments(page, 2);
      await openDocument(page, pdf.id);
      await waitRendered(page);
      await page.keyboard.press('ArrowDown');
      const drawer = page.getByRole('dialog', { name: '分类操作' });
      await drawer.waitFor();
      const before = (await server.invoke('list_documents', { projectId: project.id })).find((d) => d.id === pdf.id);
      // The call is held, then answered with a failure.
      /** @type {() => void} */
      let release = () => {};
      const released = new Promise((ok) => (release = () => ok(undefined)));
      await page.route('**/__ipc/invoke', async (route) => {
        if (!route.request().postDataBuffer()?.includes('update_document_classification')) return route.continue();
        await released;
        return route.fulfill({
          status: 200,
          headers: { 'X-Quillstone-Reply': 'error' },
          body: '数据库正被其他操作占用（数据库错误码 5）',
        });
      });
      await server.scriptDialogs({ reset: true });
      await drawer.getByLabel('选择专业').selectOption(String(hvac.id));
      await drawer.getByRole('button', { name: '确认' }).first().click();
      // While it runs: "保存中…" and every action button disabled.
      await drawer.getByText('保存中…').waitFor();
      for (const name of ['项目级', '恢复自动', '确认'])
        assert.ok(await drawer.getByRole('button', { name }).first().isDisabled(), name);
      release();
      await drawer.getByText('保存中…').waitFor({ state: 'detached' });
      // The failure was asked for before the action ended; wait for its box.
      await page.waitForFunction(() => window.__quillstone.steps.messagesPending === 0);
      assert.deepEqual(
        (await server.dialogCalls()).filter((c) => c.kind === 'message').map((c) => [c.message, c.options.kind]),
        [['分类失败: 数据库正被其他操作占用（数据库错误码 5）', 'error']],
      );
      assert.ok(await drawer.isVisible());
      assert.ok(await drawer.getByRole('button', { name: '项目级' }).isEnabled());
      assert.equal(await drawer.locator('.classify-chip-level').textContent(), '未分类');
      assert.deepEqual(
        (await server.invoke('list_documents', { projectId: project.id })).find((d) => d.id === pdf.id),
        before,
      );
      await page.unroute('**/__ipc/invoke');

      // Deleting the open document: its page stays, the badge and drawer go.
      await page.evaluate((id) => window.__quillstone.documentStore.deleteDocument(id), pdf.id);
      await page.waitForFunction(() => document.querySelector('.classify-layer') === null);
      assert.ok(await page.locator('.preview-canvas').isVisible());
      assert.equal(await page.getByLabel('页码').inputValue(), '1');
    } finally {
      await b.close();
    }
  });
});
