// The workspace's columns at the layout bands' window sizes, the dividers and
// the stored widths.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openBrowser, screenshot, startServer, waitForStart } from './harness.mjs';
import { waitUntil } from './managerSupport.mjs';

const WIDTHS_KEY = 'quillstone:layout-widths:v1';

// The window size whose panel area (below the 48 px toolbar, less the
// workspace's 8/10/10/10 px padding) has the given size.
/** @typedef {import('./harness.mjs').Page} Page */

const windowFor = (/** @type {number} */ w, /** @type {number} */ h) => ({ width: w + 20, height: h + 48 + 18 });

/** @param {Page} page */
async function columns(page) {
  return page.evaluate(() => {
    const area = /** @type {HTMLElement} */ (document.querySelector('.panel-area'));
    const r = area.getBoundingClientRect();
    const cols = [...area.querySelectorAll('.ws-column')].map((c) => {
      const b = c.getBoundingClientRect();
      return { x: b.x, y: b.y, width: b.width, height: b.height };
    });
    return { band: area.dataset.band, width: r.width, height: r.height, cols };
  });
}

// The share of each column in the space left by the two 3 px dividers and
// the four 8 px gaps.
/** @param {{ cols: { width: number }[] }} layout */
function shares(layout) {
  const free = layout.cols.reduce((s, c) => s + c.width, 0);
  return layout.cols.map((c) => (c.width / free) * 100);
}

// Waits until the columns have taken the window's current size and hold
// still over a few frames (a resize is laid out on the page's next render,
// later on a loaded machine).
/** @param {Page} page */
async function settled(page) {
  let last = '';
  let same = 0;
  await waitUntil(
    async () => {
      const now = await page.evaluate(async () => {
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        const area = /** @type {HTMLElement | null} */ (document.querySelector('.panel-area'));
        const boxes = [...(area?.querySelectorAll('.ws-column') ?? [])].map((c) => c.getBoundingClientRect());
        return JSON.stringify([innerWidth, innerHeight, area?.dataset.band, ...boxes.map((b) => [b.x, b.y, b.width, b.height])]);
      });
      same = now === last ? same + 1 : 0;
      last = now;
      return same === 2;
    },
    { what: 'the columns to settle' },
  );
}

/**
 * @param {Page} page
 * @param {'left' | 'right'} which
 * @param {number} dx
 */
async function dragDivider(page, which, dx) {
  const box = await page.locator(`[data-divider="${which}"]`).boundingBox();
  assert.ok(box, `the ${which} divider`);
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + (dx * i) / 5, y);
  await page.mouse.up();
}

describe('workspace layout', () => {
  /** @type {import('./harness.mjs').Server} */
  let server;
  before(async () => {
    server = await startServer();
    await server.invoke('create_project', { name: '华东数据中心二期工程', templateId: null });
  });
  after(async () => {
    await server?.stop();
  });

  it('sizes the columns by band at the window sizes of the layout rules', async () => {
    /** @type {[number, number, string, number, number][]} */
    const cases = [
      // panel area, band, left %, right %
      [1920, 1000, 'wide', 21.875, (520 / 1920) * 100],
      [1300, 900, 'tall', 24, (340 / 1300) * 100],
      [1600, 1000, 'standard', 25, (520 / 1600) * 100],
      [1500, 800, 'wide', 25, (477 / 1500) * 100],
    ];
    const b = await openBrowser(windowFor(1920, 1000));
    try {
      await b.page.goto(server.url);
      await waitForStart(b.page);
      for (const [w, h, band, left, right] of cases) {
        await b.page.setViewportSize(windowFor(w, h));
        await settled(b.page);
        const layout = await columns(b.page);
        assert.equal(layout.width, w);
        assert.equal(layout.height, h);
        assert.equal(layout.band, band, `${w}x${h}`);
        const [l, c, r] = shares(layout);
        assert.ok(Math.abs(l - left) < 0.1, `${w}x${h} left ${l} != ${left}`);
        assert.ok(Math.abs(r - right) < 0.1, `${w}x${h} right ${r} != ${right}`);
        assert.ok(Math.abs(c - (100 - left - right)) < 0.1);
        if (w === 1600) await screenshot(b.page, 'workspace-1620x1066');
      }
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('stacks the columns at a window width of 1260 px, not at 1261 px', async () => {
    const b = await openBrowser({ width: 1260, height: 800 });
    try {
      await b.page.goto(server.url);
      await waitForStart(b.page);
      let layout = await columns(b.page);
      assert.equal(layout.band, 'stacked');
      assert.ok(layout.cols.every((c) => c.x === layout.cols[0].x && Math.abs(c.width - layout.width) < 1));
      assert.ok(layout.cols[1].y > layout.cols[0].y && layout.cols[2].y > layout.cols[1].y);
      const divider = await b.page.locator('[data-divider="left"]').boundingBox();
      assert.equal(divider?.height, 4);

      await b.page.setViewportSize({ width: 1261, height: 800 });
      await settled(b.page);
      layout = await columns(b.page);
      // The panel area is 1241 px: still the stacked band, with the columns side by side.
      assert.equal(layout.band, 'stacked');
      assert.ok(layout.cols[1].x > layout.cols[0].x && layout.cols[2].x > layout.cols[1].x);
      const before = shares(layout);
      await dragDivider(b.page, 'left', 120);
      await settled(b.page);
      assert.deepEqual(shares(await columns(b.page)).map(Math.round), before.map(Math.round));
      assert.equal(await b.page.evaluate((k) => localStorage.getItem(k), WIDTHS_KEY), null);

      await b.page.setViewportSize({ width: 1200, height: 800 });
      await settled(b.page);
      await screenshot(b.page, 'workspace-1200x800');
      await b.page.setViewportSize({ width: 720, height: 640 });
      await settled(b.page);
      await screenshot(b.page, 'workspace-720x640');
    } finally {
      await b.close();
    }
  });

  it('keeps dragged widths across a reload, per band, within the drag ranges', async () => {
    const b = await openBrowser(windowFor(1600, 1000));
    try {
      await b.page.goto(server.url);
      await waitForStart(b.page);
      await dragDivider(b.page, 'left', 100);
      await settled(b.page);
      let stored = JSON.parse((await b.page.evaluate((k) => localStorage.getItem(k), WIDTHS_KEY)) ?? 'null');
      assert.deepEqual(Object.keys(stored), ['standard']);
      assert.ok(Math.abs(stored.standard.left - 31.25) < 0.01, JSON.stringify(stored));
      assert.ok(Math.abs(stored.standard.right - 32.5) < 0.01);
      const dragged = shares(await columns(b.page));
      assert.ok(Math.abs(dragged[0] - 31.25) < 0.1);

      await dragDivider(b.page, 'right', -2000);
      await settled(b.page);
      stored = JSON.parse((await b.page.evaluate((k) => localStorage.getItem(k), WIDTHS_KEY)) ?? 'null');
      assert.equal(stored.standard.right, 50);
      const afterDrags = shares(await columns(b.page));

      await b.page.reload();
      await waitForStart(b.page);
      await settled(b.page);
      const reloaded = shares(await columns(b.page));
      reloaded.forEach((v, i) => assert.ok(Math.abs(v - afterDrags[i]) < 0.1, `${v} vs ${afterDrags[i]}`));

      // Another band takes its computed widths; coming back restores the drag.
      await b.page.setViewportSize(windowFor(1920, 1000));
      await settled(b.page);
      assert.ok(Math.abs(shares(await columns(b.page))[0] - 21.875) < 0.1);
      await b.page.setViewportSize(windowFor(1600, 1000));
      await settled(b.page);
      const back = shares(await columns(b.page));
      back.forEach((v, i) => assert.ok(Math.abs(v - afterDrags[i]) < 0.1));
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  });

  it('falls back to the computed widths for unusable stored widths and stores a sound record after a drag', async () => {
    const b = await openBrowser(windowFor(1600, 1000));
    try {
      await b.page.goto(server.url);
      for (const junk of ['[1,2]', '{"standard":"x"}', '{"standard":{"left":"wide","right":null}}', 'not json']) {
        await b.page.evaluate(([k, v]) => localStorage.setItem(k, v), [WIDTHS_KEY, junk]);
        await b.page.reload();
        await waitForStart(b.page);
        await settled(b.page);
        const [l, , r] = shares(await columns(b.page));
        assert.ok(Math.abs(l - 25) < 0.1 && Math.abs(r - 32.5) < 0.1, `${junk}: ${l} ${r}`);
      }
      await b.page.evaluate(([k, v]) => localStorage.setItem(k, v), [WIDTHS_KEY, '{"standard":{"left":80,"right":-3}}']);
      await b.page.reload();
      await waitForStart(b.page);
      await settled(b.page);
      const [l, , r] = shares(await columns(b.page));
      assert.ok(Math.abs(l - 45) < 0.1 && Math.abs(r - 15) < 0.1, `${l} ${r}`);

      await b.page.evaluate(([k, v]) => localStorage.setItem(k, v), [WIDTHS_KEY, '[1,2]']);
      await b.page.reload();
      await waitForStart(b.page);
      await dragDivider(b.page, 'left', -80);
      const stored = JSON.parse((await b.page.evaluate((k) => localStorage.getItem(k), WIDTHS_KEY)) ?? 'null');
      assert.ok(
        Math.abs(stored.standard.left - 20) < 0.01 && Math.abs(stored.standard.right - 32.5) < 0.01,
        JSON.stringify(stored),
      );
    } finally {
      await b.close();
    }
  });
});
