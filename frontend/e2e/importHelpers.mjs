// Files for the import tests, made below the test's home folder, and the
// driving of one import run from the toolbar.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { makePdf as makePdfFromSpec } from '../test/support/makePdf.mjs';

// A PDF of the given number of pages, each with one line of text naming it.
export function makePdf(pages, { cjk = false, tag = '' } = {}) {
  return makePdfFromSpec({
    pages: Array.from({ length: pages }, (_, i) => [
      { text: cjk ? `第${i + 1}章 总则 ${tag}` : `Page ${i + 1} ${tag}`, x: 72, y: 760, size: 16, cjk },
    ]),
  });
}

export function writeFile(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  return path;
}

export async function writePdf(path, pages, options) {
  return writeFile(path, await makePdf(pages, options));
}

export const md5sum = (path) => execFileSync('md5sum', [path], { encoding: 'utf8' }).split(' ')[0];

// Counts the import runs that end: the toolbar's "导入中…" turning back into
// "导入文件". Install before starting a run.
export async function countImportRuns(page) {
  await page.evaluate(() => {
    window.__importRuns = 0;
    let running = false;
    const look = () => {
      const btn = [...document.querySelectorAll('.toolbar button')].find((b) => /导入(文件|中…)/.test(b.textContent));
      const now = btn?.textContent.includes('导入中…') ?? false;
      if (running && !now) window.__importRuns += 1;
      running = now;
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

// Scripts the dialogs, starts an import from the toolbar and waits until the
// run has ended and the server has seen the expected number of message
// boxes (a box does not block the page, so its call may arrive after the
// run has ended); answers the dialog calls.
export async function runImport(page, server, { button = '导入文件', open, confirm = [], messages = 0 }) {
  await server.scriptDialogs({ reset: true, open: [open], confirm });
  const before = await page.evaluate(() => window.__importRuns ?? -1);
  if (before < 0) throw new Error('countImportRuns first');
  await page.locator('.toolbar').getByRole('button', { name: button }).click();
  await page.waitForFunction((n) => window.__importRuns > n, before, { timeout: 60_000 });
  const end = Date.now() + 60_000;
  for (;;) {
    const calls = await server.dialogCalls();
    if (calls.filter((c) => c.kind === 'message').length >= messages) {
      await new Promise((ok) => setTimeout(ok, 150));
      return server.dialogCalls();
    }
    if (Date.now() > end) return calls;
    await new Promise((ok) => setTimeout(ok, 25));
  }
}
