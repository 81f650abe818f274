// Files for the preview's browser tests: PDFs of known page sizes whose
// pages carry their number as a black bar (4 units per page from the left
// edge, in the top 20 units), a Markdown file, and the project they sit in.
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';

/** @typedef {import('./harness.mjs').Page} Page */

export const BAR_UNIT = 4;
export const BAR_HEIGHT = 20;

// sizes: one [width, height] per page.
/** @param {[number, number][]} sizes */
export async function makePagedPdf(sizes) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  sizes.forEach(([w, h], i) => {
    const page = doc.addPage([w, h]);
    page.drawRectangle({ x: 0, y: h - BAR_HEIGHT, width: BAR_UNIT * (i + 1), height: BAR_HEIGHT, color: rgb(0, 0, 0) });
    page.drawText(`Page ${i + 1}`, { x: 40, y: h / 2, size: 36, font, color: rgb(0.1, 0.2, 0.5) });
  });
  return doc.save({ useObjectStreams: false });
}

// Writes the file below the folder and imports it into the project.
/**
 * @param {import('./harness.mjs').Server} server
 * @param {number} projectId
 * @param {string} dir
 * @param {string} name
 * @param {Uint8Array} bytes
 * @param {number} [pageCount]
 * @returns {Promise<import('../src/api/records').SourceDocument>}
 */
export async function importFile(server, projectId, dir, name, bytes, pageCount = 0) {
  mkdirSync(dir, { recursive: true });
  const filePath = join(dir, name);
  writeFileSync(filePath, bytes);
  return server.invoke('import_pdf', {
    projectId,
    filePath,
    fileName: basename(filePath),
    pageCount,
    fileSize: bytes.length,
    md5: createHash('md5').update(bytes).digest('hex'),
  });
}

// Waits until the preview has finished loading and rendering a page.
/** @param {Page} page */
export async function waitRendered(page) {
  await page.waitForFunction(() => {
    const reader = /** @type {HTMLElement | null} */ (document.querySelector('.preview-reader'));
    const canvas = /** @type {HTMLCanvasElement | null} */ (document.querySelector('.preview-canvas'));
    return (
      reader?.dataset.loading === 'false' && reader.dataset.rendering === 'false' && canvas && !canvas.hidden && canvas.width > 0
    );
  });
}

// What the canvas shows: its size, its CSS size, and the page number read
// from the bar (dark pixels in a row inside the bar, divided by the bar unit
// at the canvas's scale).
/**
 * @param {Page} page
 * @param {number} pageWidthUnits
 */
export async function canvasState(page, pageWidthUnits) {
  return page.evaluate(
    ([unit, barHeight, pageWidth]) => {
      const canvas = /** @type {HTMLCanvasElement} */ (document.querySelector('.preview-canvas'));
      const scale = canvas.width / pageWidth;
      const ctx = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
      const y = Math.floor((barHeight / 2) * scale);
      const row = ctx.getImageData(0, y, canvas.width, 1).data;
      let dark = 0;
      for (let x = 0; x < canvas.width; x++) {
        if (row[x * 4] < 60 && row[x * 4 + 1] < 60 && row[x * 4 + 2] < 60) dark++;
        else break;
      }
      const rect = canvas.getBoundingClientRect();
      return {
        width: canvas.width,
        height: canvas.height,
        cssWidth: rect.width,
        cssHeight: rect.height,
        pageShown: Math.round(dark / (unit * scale)),
      };
    },
    [BAR_UNIT, BAR_HEIGHT, pageWidthUnits],
  );
}

// The room the reading area leaves for a page.
/** @param {Page} page */
export async function availableRoom(page) {
  return page.evaluate(() => {
    const area = /** @type {HTMLElement} */ (document.querySelector('.preview-scroll'));
    const s = getComputedStyle(area);
    const px = (/** @type {string} */ v) => parseFloat(v) || 0;
    return {
      width: Math.max(area.clientWidth - px(s.paddingLeft) - px(s.paddingRight) - 2, 220),
      height: Math.max(area.clientHeight - px(s.paddingTop) - px(s.paddingBottom) - 2, 160),
    };
  });
}

export const openDocument = (/** @type {Page} */ page, /** @type {number} */ id) =>
  page.evaluate((docId) => window.__quillstone.documentStore.openDocument(docId), id);

/**
 * @param {Page} page
 * @param {number} count
 */
export async function waitForDocuments(page, count) {
  await page.waitForFunction((n) => window.__quillstone?.documentStore.documents.value.length === n, count);
}
