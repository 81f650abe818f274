// Browser-test harness: the test server (quillstone-headless --http) over a
// fresh home folder, and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

/** @typedef {import('playwright-core').Page} Page */
/** @typedef {import('./replies').Replies} Replies */
/** @typedef {Awaited<ReturnType<typeof startServer>>} Server */
/** @typedef {Awaited<ReturnType<typeof openBrowser>>} Browser */
// A dialog the page asked the server for, in the order asked.
/**
 * @typedef {{ kind: 'open', message?: undefined, options: any }
 *   | { kind: 'save', message?: undefined, options: any }
 *   | { kind: 'message', message: string, options: any }
 *   | { kind: 'confirm', message: string, options: any }} DialogCall
 */

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const headlessBin = process.env.QS_HEADLESS_BIN ?? join(repoRoot, 'build', 'quillstone-headless');
export const distDir = process.env.QS_DIST_DIR ?? join(repoRoot, 'dist');
export const screenshotDir = join(repoRoot, 'test-output');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Starts the server over a new home folder; `stop` ends it by closing its
// standard input and removes the folder.
export async function startServer() {
  const home = mkdtempSync(join(tmpdir(), 'qs-e2e-home-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    // A command's failure text outside its declared list fails the test.
    QS_STRICT_FAILURES: '1',
  };
  // Started in a scratch working folder, so nothing can land where the tests run.
  const workDir = join(home, 'work');
  mkdirSync(workDir, { recursive: true });
  const child = spawn(headlessBin, ['--http', '0', '--dist', distDir], { cwd: workDir, env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    if (stderr.length > 200_000) stderr = stderr.slice(-100_000);
  });
  const port = await new Promise((/** @type {(port: number) => void} */ ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`server did not start:\n${stderr}`)), 60_000);
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /127\.0\.0\.1:(\d+)/.exec(line);
      if (m) {
        clearTimeout(timer);
        ok(Number(m[1]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`server exited with ${code}:\n${stderr}`));
    });
  });
  const url = `http://127.0.0.1:${port}/`;

  /**
   * Runs a command; answers its reply's value, or throws the backend's text.
   * @template {string} C
   * @param {C} cmd
   * @param {Record<string, unknown>} [args]
   * @returns {Promise<C extends keyof Replies ? Replies[C] : any>}
   */
  async function invoke(cmd, args = {}) {
    const head = Buffer.from(JSON.stringify({ cmd, args }));
    const len = Buffer.alloc(4);
    len.writeUInt32LE(head.length);
    const res = await fetch(new URL('/__ipc/invoke', url), { method: 'POST', body: Buffer.concat([len, head]) });
    const kind = res.headers.get('x-quillstone-reply');
    const text = await res.text();
    if (kind !== 'json') throw new Error(text);
    return text ? JSON.parse(text) : /** @type {any} */ (null);
  }

  /** @param {unknown} script */
  async function scriptDialogs(script) {
    const res = await fetch(new URL('/__test/dialogs', url), { method: 'POST', body: JSON.stringify(script) });
    if (!res.ok) throw new Error(await res.text());
    return res.json();
  }

  /** @returns {Promise<DialogCall[]>} */
  async function dialogCalls() {
    const res = await fetch(new URL('/__test/dialogs', url));
    return (await res.json()).calls;
  }

  async function stop() {
    if (child.exitCode === null) {
      const exited = new Promise((ok) => child.once('exit', ok));
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(home, { recursive: true, force: true });
  }

  return { url, port, home, workDir, invoke, scriptDialogs, dialogCalls, stop, stderr: () => stderr };
}

// A browser with a fresh profile folder, as one context.
export async function openBrowser({ width = 1200, height = 800 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'qs-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QS_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width, height },
    locale: 'zh-CN',
  });
  const page = context.pages()[0] ?? (await context.newPage());
  /** @type {string[]} */
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  return {
    context,
    page,
    errors,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * @param {Page} page
 * @param {string} name
 */
export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

// Waits until the loading card has gone.
/** @param {Page} page */
export async function waitForStart(page) {
  await page.waitForSelector('.home-card, .workspace', { timeout: 60_000 });
}
