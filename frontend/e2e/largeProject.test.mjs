// The source panel over a project of several thousand documents in a few
// folders, some with chapters, most of their files missing: only the rows in
// view are drawn, and scrolling, the search, the filters, the queue, a
// chapter selected elsewhere and the stale marks reach any row of the list.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { waitUntil } from './managerSupport.mjs';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { writeFile } from './importHelpers.mjs';

const COUNT = 3000;
const FOLDERS = ['东区', '西区', '南区', '北区'];
const dbPath = (/** @type {string} */ home) => join(home, '.config', 'com.brackwater.quillstone', 'quillstone.db');
const pad = (/** @type {number} */ i) => String(i).padStart(4, '0');

// Document i: its folder (none for every tenth), its file (present for every
// seventh), its status (automatic for every fifth that is not tenth, manual
// for every eleventh) and three chapters for every hundredth.
const folderOf = (/** @type {number} */ i) => (i % 10 === 0 ? null : FOLDERS[i % FOLDERS.length]);
const nameOf = (/** @type {number} */ i) => `文档${pad(i)}.pdf`;
const present = (/** @type {number} */ i) => i % 7 === 0;
const statusOf = (/** @type {number} */ i) => (i % 11 === 0 ? 'manual' : i % 5 === 0 && i % 10 !== 0 ? 'auto' : 'awaiting');
const chaptered = (/** @type {number} */ i) => i % 100 === 50;

describe('source panel of a large project', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  /** @type {import('./harness.mjs').Browser} */
  let b;
  /** @type {import('./harness.mjs').Page} */
  let page;
  /** @type {string} */
  let root;
  /** @type {import('../src/api/records').Project} */
  let project;
  /** @type {import('../src/api/records').Discipline} */
  let discipline;
  /** @type {Map<number, number>} */
  const ids = new Map(); // i -> document id
  /** @type {Map<number, import('../src/api/records').Section[]>} */
  const sections = new Map(); // i -> its chapters
  // The documents in the order the tree draws them: the root's documents,
  // then each folder's, the folders by name.
  /** @type {number[]} */
  let order;
  // The last of a list, which the test expects to have one.
  /**
   * @template T
   * @param {T[]} list
   * @param {string} what
   * @returns {T}
   */
  const lastOf = (list, what) => {
    const last = list.at(-1);
    if (last === undefined) throw new Error(`no ${what}`);
    return last;
  };

  const panel = () => page.locator('.source-panel');
  // The document rows drawn inside the panel's visible box, top to bottom,
  // with whether they cover it without a gap.
  const inView = () =>
    page.evaluate(() => {
      const find = (/** @type {ParentNode} */ within, /** @type {string} */ selector) => {
        const el = /** @type {HTMLElement | null} */ (within.querySelector(selector));
        if (!el) throw new Error(`no ${selector} found`);
        return el;
      };
      const text = (/** @type {HTMLElement} */ el) => {
        const t = el.textContent;
        if (t === null) throw new Error(`no text in ${el.className}`);
        return t;
      };
      const box = find(document, '.source-panel').getBoundingClientRect();
      const tree = find(document, '.source-tree .window-rows').getBoundingClientRect();
      const top = Math.max(box.top, tree.top);
      const bottom = Math.min(box.bottom, tree.bottom);
      const rows = [...document.querySelectorAll('.source-tree .window-row')]
        .map((el) => ({ el, r: el.getBoundingClientRect() }))
        .filter(({ r }) => r.bottom > top && r.top < bottom)
        .sort((x, y) => x.r.top - y.r.top);
      let covered = rows.length > 0 && rows[0].r.top <= top + 1 && rows[rows.length - 1].r.bottom >= bottom - 1;
      for (let k = 1; k < rows.length; k += 1) covered &&= Math.abs(rows[k].r.top - rows[k - 1].r.bottom) < 1;
      const docs = rows
        .map(({ el }) => /** @type {HTMLElement | null} */ (el.querySelector('.doc-row')))
        .filter((row) => row !== null)
        .map((row) => {
          const path = find(row, '.doc-path');
          return {
            id: Number(row.dataset.docId),
            name: text(find(row, '.doc-name')),
            meta: text(find(row, '.doc-meta')),
            drawnPath: path.dataset.cut ?? text(path),
            clipped: path.scrollWidth > path.clientWidth,
            stale: row.querySelector('.stale-mark') !== null,
          };
        });
      return { covered, docs, drawn: document.querySelectorAll('.source-tree .doc-row').length };
    });
  const scrollPanel = async (/** @type {number | 'end'} */ to) => {
    await panel().evaluate((/** @type {HTMLElement} */ el, t) => {
      el.scrollTop = t === 'end' ? el.scrollHeight : t * (el.scrollHeight - el.clientHeight);
    }, to);
    // Two frames: the scroll is seen, then the rows it brings are drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  };
  const indexOfId = (/** @type {number} */ id) => {
    const entry = [...ids].find(([, v]) => v === id);
    if (!entry) throw new Error(`document ${id} is not one of the test's`);
    return entry[0];
  };

  before(async () => {
    // The home on a memory file system where there is one: thousands of
    // records are written one by one, and the disk's syncs would take most
    // of the run.
    if (!process.env.TMPDIR && existsSync('/dev/shm')) process.env.TMPDIR = '/dev/shm';
    server = await startServer();
    root = join(server.home, 'tender');
    project = await server.invoke('create_project', { name: '大型标书', templateId: null });
    discipline = await server.invoke('create_discipline', { projectId: project.id, name: '电气', exportFolder: null });
    const record = async (/** @type {number} */ i) => {
      const folder = folderOf(i);
      const filePath = join(root, ...(folder ? [folder] : []), nameOf(i));
      if (present(i)) writeFile(filePath, Buffer.from(`file ${i}`));
      for (;;) {
        try {
          const doc = await server.invoke('import_pdf', {
            projectId: project.id,
            filePath,
            fileName: nameOf(i),
            pageCount: 9,
            fileSize: 9,
            md5: i.toString(16).padStart(32, '0'),
          });
          ids.set(i, doc.id);
          return;
        } catch (err) {
          // Many writers at once may wait past the database's busy time-out.
          if (!/locked/.test(String(err))) throw err;
        }
      }
    };
    const all = Array.from({ length: COUNT }, (_, k) => k + 1);
    for (let k = 0; k < all.length; k += 40) await Promise.all(all.slice(k, k + 40).map(record));
    for (const i of all.filter(chaptered)) {
      const list = [];
      for (const [name, start, end] of /** @type {[string, number, number][]} */ ([
        ['总则', 1, 3],
        ['技术要求', 4, 6],
        ['附件', 7, 9],
      ])) {
        list.push(
          await server.invoke('create_section', {
            sourceDocumentId: ids.get(i),
            name: `${name}${pad(i)}`,
            startPage: start,
            endPage: end,
            sectionType: 'unassigned',
          }),
        );
      }
      sections.set(i, list);
    }
    const where = (/** @type {string} */ kind) =>
      all
        .filter((i) => statusOf(i) === kind)
        .map((i) => ids.get(i))
        .join(',');
    execFileSync('sqlite3', [
      dbPath(server.home),
      `UPDATE source_documents SET classification_status = 'auto_matched', classification_source = 'auto', classification_level = 'project' WHERE id IN (${where('auto')});` +
        `UPDATE source_documents SET classification_status = 'manual_confirmed', classification_source = 'manual', classification_level = 'project' WHERE id IN (${where('manual')});`,
    ]);
    b = await openBrowser({ width: 1500, height: 900 });
    page = b.page;
    await page.goto(server.url);
    await waitForStart(page);
    // Folders by name as the page collates them; within a folder by name,
    // which the padding makes the number's order.
    const folders = await page.evaluate((f) => f.sort(new Intl.Collator().compare), FOLDERS);
    order = [...all.filter((i) => !folderOf(i)), ...folders.flatMap((f) => all.filter((i) => folderOf(i) === f))];
    await page.locator('.doc-row').first().waitFor();
    // The start's file check has marked the missing files.
    await page.waitForFunction(
      (n) => window.__quillstone.documentStore.staleDocIds.value.size === n,
      COUNT - all.filter(present).length,
      {
        timeout: 120_000,
      },
    );
  });
  after(async () => {
    await b?.close();
    await server?.stop();
  });

  it('draws only the rows in view, and the rows scrolled to are the right ones with the right marks', async () => {
    for (const to of /** @type {(number | 'end')[]} */ ([0, 0.37, 0.8, 'end'])) {
      await scrollPanel(to);
      const view = await inView();
      assert.ok(view.covered, `${to}: a gap in the drawn rows`);
      assert.ok(view.drawn > 0 && view.drawn < 200, `${to}: ${view.drawn} rows drawn`);
      // A run of the tree's order, each row with its own name, path and mark.
      const at = order.indexOf(indexOfId(view.docs[0].id));
      assert.deepEqual(
        view.docs.map((d) => indexOfId(d.id)),
        order.slice(at, at + view.docs.length),
        `${to}: not a run of the tree's order`,
      );
      for (const d of view.docs) {
        const i = indexOfId(d.id);
        const rel = [...(folderOf(i) ? [folderOf(i)] : []), nameOf(i)].join('/');
        assert.equal(d.name, nameOf(i));
        assert.ok(d.meta.endsWith(`tender/${rel} · 9 页`), d.meta);
        assert.ok(d.drawnPath.endsWith(nameOf(i)) && !d.clipped, `${to}: path drawn as ${d.drawnPath}`);
        assert.equal(d.stale, !present(i), `${to}: the mark of ${nameOf(i)}`);
      }
      if (to === 'end') assert.equal(indexOfId(lastOf(view.docs, 'row in view').id), order.at(-1));
    }
    await screenshot(page, 'large-project-end');
  });

  it('finds a document far down by the search and by the filters, and the queue reaches its last entry', async () => {
    const all = order.slice().sort((x, y) => x - y);
    const count = (/** @type {string} */ kind) => all.filter((i) => statusOf(i) === kind).length;
    assert.deepEqual(await page.locator('.filter-button').allTextContents(), [
      `全部 ${COUNT}`,
      `未分类 ${count('awaiting')}`,
      `自动 ${count('auto')}`,
      `人工 ${count('manual')}`,
    ]);
    const search = page.getByPlaceholder('搜索文件名或路径 (Ctrl+F)');
    const lastIn = (/** @type {(i: number) => boolean} */ pick) => order.filter(pick).at(-1);
    for (const [text, filter, pick] of /** @type {[string, string, (i: number) => boolean][]} */ ([
      [nameOf(COUNT - 1), '全部', (i) => i === COUNT - 1],
      [FOLDERS[3], '全部', (i) => folderOf(i) === FOLDERS[3]],
      ['', '人工', (i) => statusOf(i) === 'manual'],
      [FOLDERS[1], '自动', (i) => folderOf(i) === FOLDERS[1] && statusOf(i) === 'auto'],
    ])) {
      await search.fill(text);
      await page.locator('.filter-button', { hasText: filter }).click();
      await scrollPanel('end');
      const view = await inView();
      const label = `${text} ${filter}`;
      assert.ok(view.covered, label);
      assert.ok(
        view.docs.every((d) => pick(indexOfId(d.id))),
        `${label}: a row that does not match`,
      );
      assert.equal(indexOfId(lastOf(view.docs, `row in view (${label})`).id), lastIn(pick), label);
    }
    await search.fill('');
    await page.locator('.filter-button', { hasText: '全部' }).click();

    // The queue in the documents' order, drawn only where it is scrolled to.
    const listed = await server.invoke('list_documents', { projectId: project.id });
    const awaiting = listed.filter((d) => statusOf(indexOfId(d.id)) === 'awaiting');
    assert.equal(await page.locator('.queue-count').textContent(), `${awaiting.length} 份`);
    const lastAwaiting = lastOf(awaiting, 'document awaiting classification');
    const queue = page.locator('.queue-list');
    await queue.evaluate((/** @type {HTMLElement} */ el) => (el.scrollTop = el.scrollHeight));
    await waitUntil(async () => (await page.locator('.queue-entry').last().textContent()) === lastAwaiting.file_name, {
      what: 'the last queue entry',
    });
    assert.ok((await page.locator('.queue-entry').count()) < 100);
  });

  it('brings a chapter selected elsewhere into view, its document expanded', async () => {
    await scrollPanel(0);
    const i = lastOf(order.filter(chaptered), 'document with chapters');
    const chapters = sections.get(i);
    if (!chapters) throw new Error(`no chapters recorded for document ${i}`);
    const chapter = chapters[1];
    await page.evaluate((s) => window.__quillstone.sectionStore.setSelectedSection(s), chapter);
    const row = page.locator(`.doc-row[data-doc-id="${ids.get(i)}"]`);
    await row.locator(`.chapter-row[data-section-id="${chapter.id}"].is-selected`).waitFor();
    const seen = await waitUntil(
      () =>
        page.evaluate((id) => {
          const chapterRow = document.querySelector(`.chapter-row[data-section-id="${id}"]`);
          if (!chapterRow) throw new Error(`no row of chapter ${id}`);
          const sourcePanel = document.querySelector('.source-panel');
          if (!sourcePanel) throw new Error('no .source-panel on the page');
          const el = chapterRow.getBoundingClientRect();
          const box = sourcePanel.getBoundingClientRect();
          return el.top >= box.top && el.bottom <= box.bottom;
        }, chapter.id),
      { what: 'the chapter in view' },
    );
    assert.ok(seen);
    assert.deepEqual(
      await row.locator('.chapter-name').allTextContents(),
      chapters.map((s) => s.name),
    );
    // The rows below the opened document are still where they belong.
    const view = await inView();
    assert.ok(view.covered);
    const at = order.indexOf(indexOfId(view.docs[0].id));
    assert.deepEqual(
      view.docs.map((d) => indexOfId(d.id)),
      order.slice(at, at + view.docs.length),
    );
  });

  it("draws only the entries in view of a package of the project's classified documents", async () => {
    const entries = await server.invoke('list_computed_package_documents', {
      projectId: project.id,
      disciplineId: discipline.id,
      subdisciplineId: null,
    });
    // The documents of project level (the chaptered among them through their chapters).
    assert.ok(entries.length > 500, `${entries.length} entries`);
    const detail = page.locator('.package-builder .pkg-detail');
    await page.locator('.pkg-detail-count', { hasText: `${entries.length} 份` }).waitFor();
    assert.ok((await detail.locator('.pkg-entry').count()) < 100);
    const lastEntry = lastOf(entries, 'package entry');
    await detail.evaluate((/** @type {HTMLElement} */ el) => (el.scrollTop = el.scrollHeight));
    await waitUntil(async () => (await detail.locator('.pkg-entry-name').last().textContent()) === lastEntry.display_name, {
      what: 'the last entry',
    });
  });

  it('marks a file moved away far down the list on "检查"', async () => {
    const i = lastOf(order.filter(present), 'document with its file');
    const folder = folderOf(i);
    const file = join(root, ...(folder ? [folder] : []), nameOf(i));
    renameSync(file, `${file}.moved`);
    await page.getByRole('button', { name: '检查' }).click();
    await scrollPanel('end');
    await page.locator(`.doc-row[data-doc-id="${ids.get(i)}"] .stale-mark`).waitFor();
    const view = await inView();
    for (const d of view.docs) assert.equal(d.stale, d.id === ids.get(i) || !present(indexOfId(d.id)), d.name);
    assert.deepEqual(b.errors, []);
  });
});
