// Benchmark: heading detection on a generated 300-page Chinese PDF with
// numbered chapter headings and running headers, in headless Chromium,
// against pdf.js's own text extraction of the same file in the same run.
//
//   node bench/heading_detection/run.mjs [--pages N] [--rounds N]
//
// Needs build/quillstone-headless (scripts/build.sh) and the front end's
// node modules (scripts/deps.sh).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const frontend = join(repo, 'frontend');
const fromFrontend = createRequire(join(frontend, 'package.json'));
const load = async (name) => import(pathToFileURL(fromFrontend.resolve(name)).href);

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const PAGES = arg('--pages', 300);
const ROUNDS = arg('--rounds', 3);

const { PDFDocument } = await load('pdf-lib');
const fontkit = (await load('@pdf-lib/fontkit')).default;
const { build } = await load('vite');
const playwright = await load('playwright-core');
const chromium = playwright.chromium ?? playwright.default.chromium;

const numerals = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];
const chinese = (n) => {
  if (n <= 10) return numerals[n - 1];
  if (n < 20) return `十${numerals[n - 11]}`;
  const tens = Math.floor(n / 10);
  const ones = n % 10;
  return `${numerals[tens - 1]}十${ones ? numerals[ones - 1] : ''}`;
};
const topics = ['总则', '供配电系统', '柴油发电机组', '不间断电源', '暖通空调', '冷冻水系统', '消防系统', '给排水系统', '综合布线', '安防监控'];

function cjkFont() {
  const known = '/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf';
  if (existsSync(known)) return known;
  throw new Error('no CJK font: scripts/deps.sh installs fonts-droid-fallback');
}

// A cover page, then chapters of ten pages. Each page carries the document's
// running header, the chapter's title as a second running header (the same
// text on every page of the chapter), and about thirty lines of body text
// with numbered items and section headings.
async function makeTender(pages) {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(readFileSync(cjkFont()), { subset: true });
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

async function buildPage(outDir) {
  await build({
    configFile: join(frontend, 'vite.config.ts'),
    root: here,
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  });
}

async function startServer(dist) {
  const home = mkdtempSync(join(tmpdir(), 'qs-bench-home-'));
  const child = spawn(join(repo, 'build', 'quillstone-headless'), ['--http', '0', '--dist', dist], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share') },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const port = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).on('line', (l) => {
      const m = /127\.0\.0\.1:(\d+)/.exec(l);
      if (m) ok(Number(m[1]));
    });
    child.on('exit', (c) => fail(new Error(`server exited with ${c}`)));
  });
  return {
    url: `http://127.0.0.1:${port}/`,
    async stop() {
      const done = new Promise((ok) => child.once('exit', ok));
      child.stdin.end();
      await done;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const work = mkdtempSync(join(tmpdir(), 'qs-bench-'));
try {
  let t = Date.now();
  const { bytes, expected } = await makeTender(PAGES);
  console.log(`generated ${PAGES} pages (${(bytes.length / 1024).toFixed(0)} KiB) in ${Date.now() - t} ms`);
  await buildPage(work);
  writeFileSync(join(work, 'bench.pdf'), bytes);
  const server = await startServer(work);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(server.url);
    await page.waitForFunction(() => document.title === 'ready');
    // One round to warm up, then the measured rounds.
    const rounds = await page.evaluate((n) => window.runBench(n), ROUNDS + 1);
    const measured = rounds.slice(1);
    const extract = median(measured.map((r) => r.extractMs));
    const pass = median(measured.map((r) => r.passMs));
    const detect = median(measured.map((r) => r.detectMs));
    const got = measured[0].drafts;
    const same = JSON.stringify(got) === JSON.stringify(expected);
    console.log(`heading detection on ${PAGES} pages, ${ROUNDS} rounds (medians, ms)`);
    console.log(`  pdf.js text extraction (reference): ${extract.toFixed(0)}`);
    console.log(`  text pass: lines + detection + drafts: ${pass.toFixed(0)}  (target < 3000)`);
    console.log(`  detection alone on extracted text: ${detect.toFixed(1)} = ${((detect / extract) * 100).toFixed(1)}% of extraction  (target < 20%)`);
    console.log(`  text pass / extraction: ${(pass / extract).toFixed(3)}`);
    console.log(`  drafts: ${got.length} found, ${expected.length} expected, ${same ? 'all as expected' : 'DIFFERENT'}`);
    if (!same) {
      console.log('  expected:', JSON.stringify(expected.slice(0, 5)), '...');
      console.log('  found:   ', JSON.stringify(got.slice(0, 5)), '...');
    }
    if (problems.length) console.log('  page errors:', problems);
    process.exitCode = same && problems.length === 0 ? 0 : 1;
  } finally {
    await browser.close();
    await server.stop();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
