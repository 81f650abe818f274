// Writes a PDF of PAGES pages and about SIZE_MB megabytes: every page shows
// its number and an uncompressed noise image of its own (page 1 also a line
// of text), so the file is large while each page stays quick to draw.
//   node bench/make_big_pdf.mjs OUT [PAGES] [SIZE_MB]
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { drawNoiseImage } from '../frontend/test/support/makePdf.mjs';

const require = createRequire(fileURLToPath(new URL('../frontend/package.json', import.meta.url)));
const { PDFDocument, StandardFonts, rgb } = require('pdf-lib');

const [out, pagesArg = '500', sizeArg = '100'] = process.argv.slice(2);
const pages = Number(pagesArg);
const perPage = Math.floor((Number(sizeArg) * 1024 * 1024) / pages);

const doc = await PDFDocument.create();
const font = await doc.embedFont(StandardFonts.Helvetica);
for (let i = 0; i < pages; i++) {
  const page = doc.addPage([595, 842]);
  page.drawText(`Page ${i + 1} of ${pages}`, { x: 60, y: 780, size: 28, font, color: rgb(0.1, 0.2, 0.5) });
  drawNoiseImage(doc, page, perPage, [300, 300, 148, 300]);
}
writeFileSync(out, await doc.save({ useObjectStreams: false }));
