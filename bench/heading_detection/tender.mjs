// The generated tender of the heading benchmarks: a Chinese document with
// numbered chapter headings and running headers.
//   node bench/heading_detection/tender.mjs OUT [PAGES]
// writes the PDF to OUT; imported, makeTender(pages) gives its bytes and the
// chapters a scan should find.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { cjkFontPath } from '../../frontend/test/support/makePdf.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fromFrontend = createRequire(join(resolve(here, '..', '..'), 'frontend', 'package.json'));
const load = async (name) => import(pathToFileURL(fromFrontend.resolve(name)).href);

const numerals = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];
const chinese = (n) => {
  if (n >= 100) {
    const rest = n % 100;
    return `${numerals[Math.floor(n / 100) - 1]}百${rest === 0 ? '' : `${rest < 10 ? '零' : ''}${chinese(rest)}`}`;
  }
  if (n <= 10) return numerals[n - 1];
  if (n < 20) return `十${numerals[n - 11]}`;
  const tens = Math.floor(n / 10);
  const ones = n % 10;
  return `${numerals[tens - 1]}十${ones ? numerals[ones - 1] : ''}`;
};
const topics = [
  '总则',
  '供配电系统',
  '柴油发电机组',
  '不间断电源',
  '暖通空调',
  '冷冻水系统',
  '消防系统',
  '给排水系统',
  '综合布线',
  '安防监控',
];

// A cover page, then chapters of ten pages. Each page carries the document's
// running header, the chapter's title as a second running header (the same
// text on every page of the chapter), and about thirty lines of body text
// with numbered items and section headings. `expected` lists the chapters as
// [start page, end page, title].
export async function makeTender(pages) {
  const { PDFDocument } = await load('pdf-lib');
  const fontkit = (await load('@pdf-lib/fontkit')).default;
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(readFileSync(cjkFontPath()), { subset: true });
  const expected = [];
  const body = '本工程数据中心机电系统的设计、供货、安装、调试及验收应满足招标文件和国家现行规范的要求。';
  const cover = doc.addPage([595, 842]);
  cover.drawText('华东数据中心二期工程', { x: 120, y: 560, size: 30, font });
  cover.drawText('技术规范书', { x: 200, y: 500, size: 26, font });
  let chapter = 0;
  for (let p = 2; p <= pages; p++) {
    if ((p - 2) % 10 === 0) {
      chapter += 1;
      expected.push([p, Math.min(p + 9, pages), `第${chinese(chapter)}章 ${topics[(chapter - 1) % topics.length]}`]);
    }
    const title = `第${chinese(chapter)}章 ${topics[(chapter - 1) % topics.length]}`;
    const page = doc.addPage([595, 842]);
    page.drawText('华东数据中心二期工程 技术规范书', { x: 56, y: 812, size: 8, font });
    page.drawText(title, { x: 56, y: 796, size: 9, font });
    let y = 760;
    if ((p - 2) % 10 === 0) {
      page.drawText(title, { x: 56, y, size: 18, font });
      y -= 34;
    }
    for (let line = 0; y > 60; line++, y -= 22) {
      let text = body.slice(line % 9, 30 + (line % 9));
      if (line % 11 === 3) text = `第${chinese(1 + (line % 4))}节 ${topics[line % topics.length]}技术要求`;
      else if (line % 5 === 1) text = `${1 + (line % 7)}、${text.slice(0, 24)}`;
      page.drawText(text, { x: 56, y, size: 10.5, font });
    }
    page.drawText(String(p), { x: 290, y: 30, size: 9, font });
  }
  return { bytes: await doc.save(), expected };
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const [out, pages = '300'] = process.argv.slice(2);
  if (!out) throw new Error('usage: tender.mjs OUT [PAGES]');
  const { bytes, expected } = await makeTender(Number(pages));
  writeFileSync(out, bytes);
  console.log(JSON.stringify({ pages: Number(pages), bytes: bytes.length, chapters: expected.length }));
}
