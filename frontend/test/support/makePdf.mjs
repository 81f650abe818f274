// Real PDF files made with pdf-lib: text runs on chosen pages (Chinese text
// in the system's CJK font), outlines and named destinations. Shared by the
// unit tests and the browser tests.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import fontkit from '@pdf-lib/fontkit';
import { randomBytes } from 'node:crypto';
import {
  PDFDocument,
  PDFHexString,
  PDFName,
  StandardFonts,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
} from 'pdf-lib';

// A font file with Chinese glyphs from the system (one font per file; a
// collection cannot be embedded).
export function cjkFontPath() {
  const known = '/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf';
  if (existsSync(known)) return known;
  try {
    const listed = execFileSync('fc-list', [':lang=zh', 'file'], { encoding: 'utf8' })
      .split('\n')
      .map((l) => l.replace(/:\s*$/, '').trim())
      .find((f) => /\.(ttf|otf)$/i.test(f));
    if (listed) return listed;
  } catch {
    /* no fontconfig */
  }
  throw new Error('no CJK font installed (scripts/deps.sh installs fonts-droid-fallback)');
}

// Draws an uncompressed image of random noise of about `bytes` bytes on the
// page, scaled to width × height at (x, y): large files that stay quick to draw.
export function drawNoiseImage(doc, page, bytes, [width, height, x, y]) {
  const side = Math.max(1, Math.floor(Math.sqrt(bytes / 3)));
  const image = doc.context.register(
    doc.context.stream(randomBytes(side * side * 3), {
      Type: 'XObject',
      Subtype: 'Image',
      Width: side,
      Height: side,
      ColorSpace: 'DeviceRGB',
      BitsPerComponent: 8,
    }),
  );
  const name = page.node.newXObject('Noise', image);
  page.pushOperators(
    pushGraphicsState(),
    concatTransformationMatrix(width, 0, 0, height, x, y),
    drawObject(name),
    popGraphicsState(),
  );
}

export async function makePdf(spec) {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const latin = await doc.embedFont(StandardFonts.Helvetica);
  let cjk = null;
  if (spec.pages.some((runs) => runs.some((r) => r.cjk))) {
    cjk = await doc.embedFont(readFileSync(cjkFontPath()), { subset: true });
  }
  for (const runs of spec.pages) {
    const page = doc.addPage([595, 842]);
    for (const r of runs) page.drawText(r.text, { x: r.x ?? 72, y: r.y, size: r.size ?? 12, font: r.cjk ? cjk : latin });
    // spec.noise: about that many bytes of an uncompressed image of noise
    // on each page, so that a page's objects lie far apart in the file.
    if (spec.noise) drawNoiseImage(doc, page, spec.noise, [200, 200, 300, 60]);
  }
  const ctx = doc.context;
  const pageRefs = doc.getPages().map((p) => p.ref);
  if (spec.dests) {
    const dests = {};
    for (const [name, page] of Object.entries(spec.dests)) dests[name] = [pageRefs[page], 'Fit'];
    doc.catalog.set(PDFName.of('Dests'), ctx.register(ctx.obj(dests)));
  }
  if (spec.outline) {
    const stray = ctx.register(ctx.obj({ Type: 'Annot' }));
    const build = (items, parent) => {
      const refs = items.map(() => ctx.nextRef());
      let count = 0;
      items.forEach((item, i) => {
        const dict = { Title: PDFHexString.fromText(item.title), Parent: parent };
        if (item.page !== undefined) dict.Dest = [pageRefs[item.page], 'XYZ', null, null, null];
        else if (item.named !== undefined) dict.Dest = PDFName.of(item.named);
        else if (item.brokenRef) dict.Dest = [stray, 'XYZ', null, null, null];
        if (i > 0) dict.Prev = refs[i - 1];
        if (i + 1 < refs.length) dict.Next = refs[i + 1];
        if (item.children?.length) {
          const sub = build(item.children, refs[i]);
          dict.First = sub.first;
          dict.Last = sub.last;
          dict.Count = sub.count;
          count += sub.count;
        }
        ctx.assign(refs[i], ctx.obj(dict));
        count += 1;
      });
      return { first: refs[0], last: refs[refs.length - 1], count };
    };
    const root = ctx.nextRef();
    const top = build(spec.outline, root);
    ctx.assign(root, ctx.obj({ Type: 'Outlines', First: top.first, Last: top.last, Count: top.count }));
    doc.catalog.set(PDFName.of('Outlines'), root);
  }
  return doc.save({ useObjectStreams: !spec.noise });
}
