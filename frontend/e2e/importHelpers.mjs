// Files for the import tests, made below the test's home folder, and the
// driving of one import run from the toolbar.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { makePdf as makePdfFromSpec } from '../test/support/makePdf.mjs';
import { stepCount, waitForStep } from './managerSupport.mjs';

// A PDF of the given number of pages, each with one line of text naming it.
/**
 * @param {number} pages
 * @param {{ cjk?: boolean, tag?: string }} [options]
 */
export function makePdf(pages, { cjk = false, tag = '' } = {}) {
  return makePdfFromSpec({
    pages: Array.from({ length: pages }, (_, i) => [
      { text: cjk ? `第${i + 1}章 总则 ${tag}` : `Page ${i + 1} ${tag}`, x: 72, y: 760, size: 16, cjk },
    ]),
  });
}

/**
 * @param {string} path
 * @param {Uint8Array | string} bytes
 */
export function writeFile(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  return path;
}

/**
 * @param {string} path
 * @param {number} pages
 * @param {{ cjk?: boolean, tag?: string }} [options]
 */
export async function writePdf(path, pages, options) {
  return writeFile(path, await makePdf(pages, options));
}

export const md5sum = (/** @type {string} */ path) => execFileSync('md5sum', [path], { encoding: 'utf8' }).split(' ')[0];

// Scripts the dialogs, starts an import from the toolbar and waits until the
// run has ended and its message boxes have reached the server; answers the
// dialog calls.
/**
 * @param {import('./harness.mjs').Page} page
 * @param {import('./harness.mjs').Server} server
 * @param {{ button?: string, open: unknown, confirm?: unknown[] }} run
 */
export async function runImport(page, server, { button = '导入文件', open, confirm = [] }) {
  await server.scriptDialogs({ reset: true, open: [open], confirm });
  const before = await stepCount(page, 'importRuns');
  await page.locator('.toolbar').getByRole('button', { name: button }).click();
  await waitForStep(page, 'importRuns', before);
  return server.dialogCalls();
}
