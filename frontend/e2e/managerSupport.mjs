// Helpers of the project and template manager tests: the page's own command
// replies, message boxes and waiting.

/** @typedef {import('./harness.mjs').Page} Page */
/** @typedef {import('./harness.mjs').Server} Server */
/** @template T @typedef {Exclude<T, null | undefined | false | 0 | ''>} Truthy */

// Polls `check` until it answers a truthy value, which it returns; the second
// argument is what is awaited (for the error) or { timeout, what }. The one
// polling loop of the browser tests.
/**
 * @template T
 * @param {() => T | Promise<T>} check
 * @param {string | { timeout?: number, what?: string }} [options]
 * @returns {Promise<Truthy<Awaited<T>>>}
 */
export async function waitUntil(check, options = {}) {
  const { timeout = 60_000, what = 'condition' } = typeof options === 'string' ? { what: options } : options;
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return /** @type {Truthy<Awaited<T>>} */ (value);
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

// The page's count of a kind of step (window.__quillstone.steps).
/** @typedef {keyof Window['__quillstone']['steps']} StepKey */
export const stepCount = (/** @type {Page} */ page, /** @type {StepKey} */ key) =>
  page.evaluate((k) => window.__quillstone.steps[k], key);

// Waits for the end of a step: its count has passed `before`, and every
// message box the page asked for has been answered, so that the server has
// seen all the step's messages. Read the count before starting the step.
/**
 * @param {Page} page
 * @param {StepKey} key
 * @param {number} before
 */
export async function waitForStep(page, key, before) {
  await page.waitForFunction(
    ([k, n]) => {
      const steps = window.__quillstone?.steps;
      return steps !== undefined && steps[k] > n && steps.messagesPending === 0;
    },
    /** @type {[StepKey, number]} */ ([key, before]),
    { timeout: 60_000 },
  );
}

// Records every command the page sends, with its reply, in order of arrival.
/** @param {Page} page */
export function watchCommands(page) {
  /** @type {{ cmd: string, args: any, ok: boolean, reply: any }[]} */
  const seen = [];
  page.on('response', async (res) => {
    if (!res.url().endsWith('/__ipc/invoke')) return;
    const body = res.request().postDataBuffer();
    if (!body) return;
    const len = body.readUInt32LE(0);
    const { cmd, args } = JSON.parse(body.subarray(4, 4 + len).toString('utf8'));
    const entry = { cmd, args, ok: res.headers()['x-quillstone-reply'] === 'json', reply: undefined };
    seen.push(entry);
    try {
      const text = await res.text();
      entry.reply = entry.ok && text ? JSON.parse(text) : text;
    } catch {
      /* the page went away */
    }
  });
  return {
    all: () => seen,
    of: (/** @type {string} */ cmd) => seen.filter((e) => e.cmd === cmd),
    last: (/** @type {string} */ cmd) => seen.filter((e) => e.cmd === cmd && e.reply !== undefined).at(-1),
  };
}

// The message boxes shown since the last reset (not the questions).
/**
 * @param {Server} server
 * @returns {Promise<string[]>}
 */
export async function messages(server) {
  return (await server.dialogCalls()).filter((c) => c.kind === 'message').map((c) => c.message);
}

/**
 * @param {Server} server
 * @param {number} count
 */
export async function waitForMessages(server, count) {
  return waitUntil(
    async () => {
      const m = await messages(server);
      return m.length >= count ? m : null;
    },
    { what: `${count} message(s)` },
  );
}

/**
 * @param {Page} page
 * @param {string} [button]
 */
export async function openProjectManager(page, button = '项目管理') {
  await page.getByRole('button', { name: button, exact: true }).click();
  const dialog = page.getByRole('dialog', { name: /^项目 / });
  await dialog.waitFor();
  return dialog;
}

/** @param {Page} page */
export async function openTemplateManager(page) {
  await page.getByRole('button', { name: '模板', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '模板管理' });
  await dialog.waitFor();
  return dialog;
}

// The project card of the project manager with that id.
export const projectCard = (/** @type {import('playwright-core').Locator} */ manager, /** @type {number} */ id) =>
  manager.locator(`.pm-card[data-project-id="${id}"]`);
