// Benchmark: exporting a 1,000-page tender cut into 50 chapters, against
// `qpdf --pages` cutting the same ranges into 50 files, in the same run.
//
//   node bench/package_export/run.mjs [--pages N] [--chapters N] [--rounds N]
//
// The whole "当前导出" in headless Chromium against the real backend (the
// checks of the entries and the 50 cuts, by extract_pdf_chapters). The
// reference is qpdf run once per chapter, as a script would cut the file.
// With QS_BENCH_PROFILE=file the first measured browser round is written
// there as a CPU profile.
// Needs build/quillstone-headless and dist/ (scripts/build.sh), the front
// end's node modules (scripts/deps.sh) and qpdf.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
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
const PAGES = arg('--pages', 1000);
const CHAPTERS = arg('--chapters', 50);
const ROUNDS = arg('--rounds', 3);

const { PDFDocument, StandardFonts } = await load('pdf-lib');
const fontkit = (await load('@pdf-lib/fontkit')).default;
const { startServer, openBrowser } = await import(pathToFileURL(join(frontend, 'e2e', 'harness.mjs')).href);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;

// A tender: every page carries a running header in a Chinese font (one
// embedded font shared by all pages), about forty lines of body text and a
// few rules, as a typeset document would.
async function makeTender(pages) {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const cjk = await doc.embedFont(readFileSync('/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf'), { subset: true });
  const latin = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  for (let p = 1; p <= pages; p++) {
    const page = doc.addPage([595, 842]);
    page.drawText('华东数据中心二期工程 机电安装工程 招标文件', { x: 60, y: 800, size: 10, font: cjk });
    page.drawLine({ start: { x: 60, y: 792 }, end: { x: 535, y: 792 }, thickness: 0.5 });
    page.drawText(`Section ${Math.ceil((p * CHAPTERS) / pages)}.${p}`, { x: 60, y: 770, size: 14, font: bold });
    for (let l = 0; l < 40; l++) {
      page.drawText(
        `${p}.${l + 1} The contractor shall supply, install, test and commission the works described in clause ${l + 3}.`,
        {
          x: 60,
          y: 745 - l * 17,
          size: 9,
          font: latin,
        },
      );
    }
    page.drawText(`第 ${p} 页`, { x: 280, y: 30, size: 9, font: cjk });
  }
  return doc.save();
}

function ranges(pages, chapters) {
  const per = Math.floor(pages / chapters);
  return Array.from({ length: chapters }, (_, i) => [i * per + 1, i === chapters - 1 ? pages : (i + 1) * per]);
}

const npages = (file) => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim());

function checkOutput(dir, files, chapterRanges) {
  const names = readdirSync(dir).sort();
  if (names.length !== chapterRanges.length) throw new Error(`${dir}: ${names.length} files, expected ${chapterRanges.length}`);
  chapterRanges.forEach(([a, b], i) => {
    const got = npages(join(dir, files[i]));
    if (got !== b - a + 1) throw new Error(`${files[i]}: ${got} pages, expected ${b - a + 1}`);
  });
}

const work = mkdtempSync(join(tmpdir(), 'qs-bench-export-'));
const server = await startServer();
const browser = await openBrowser({ width: 1600, height: 1000 });
try {
  const tenderBytes = await makeTender(PAGES);
  const tender = join(server.home, 'tender.pdf');
  writeFileSync(tender, tenderBytes);
  const chapterRanges = ranges(PAGES, CHAPTERS);
  const chapterName = (i) => `第${String(i + 1).padStart(2, '0')}章`;
  const files = chapterRanges.map((_, i) => `tender - ${chapterName(i)}.pdf`);
  console.log(`tender: ${PAGES} pages, ${(tenderBytes.length / 1048576).toFixed(1)} MiB, ${CHAPTERS} chapters`);

  // The project: one discipline, the tender's chapters classified to it.
  const project = await server.invoke('create_project', { name: 'bench', templateId: null });
  const discipline = await server.invoke('create_discipline', { projectId: project.id, name: '电气' });
  const doc = await server.invoke('import_pdf', {
    projectId: project.id,
    filePath: tender,
    fileName: 'tender.pdf',
    pageCount: PAGES,
    fileSize: tenderBytes.length,
    md5: createHash('md5').update(tenderBytes).digest('hex'),
  });
  const sections = await server.invoke('save_section_drafts', {
    sourceDocumentId: doc.id,
    replaceExisting: true,
    drafts: chapterRanges.map(([a, b], i) => ({ name: chapterName(i), startPage: a, endPage: b, sectionType: 'unassigned' })),
  });
  for (const s of sections) {
    await server.invoke('update_section_classification', {
      id: s.id,
      classificationLevel: 'discipline',
      disciplineId: discipline.id,
      subdisciplineId: null,
    });
  }

  // 1. "当前导出" in the browser.
  const page = browser.page;
  const base = join(server.home, 'out');
  await page.goto(server.url);
  await page.evaluate(
    ([pid, s]) => {
      localStorage.setItem('quillstone:last-project-id', String(pid));
      localStorage.setItem('quillstone:ui-settings:v1', JSON.stringify(s));
    },
    [project.id, { defaultExportDirectory: base, promptZipAfterExport: false }],
  );
  await page.reload();
  await page.locator('.package-builder .pkg-entry').first().waitFor({ timeout: 20_000 });
  const button = page.locator('.package-builder').getByRole('button', { name: '当前导出', exact: true });
  const browserTimes = [];
  const cdp = process.env.QS_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  for (let r = 0; r <= ROUNDS; r++) {
    if (cdp && r === 1) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    rmSync(base, { recursive: true, force: true });
    await page.evaluate(() => {
      window.__benchStart = performance.now();
    });
    await button.click();
    await page.waitForFunction(
      () => {
        const b = [...document.querySelectorAll('.package-builder button')].find(
          (x) => x.textContent === '当前导出' || x.textContent === '导出中...',
        );
        if (b && b.textContent === '导出中...') window.__benchBusy = true;
        return window.__benchBusy && b.textContent === '当前导出' && !b.disabled;
      },
      undefined,
      { polling: 'raf', timeout: 120_000 },
    );
    const t = await page.evaluate(() => {
      window.__benchBusy = false;
      return performance.now() - window.__benchStart;
    });
    checkOutput(join(base, '电气'), files, chapterRanges);
    if (cdp && r === 1) writeFileSync(process.env.QS_BENCH_PROFILE, JSON.stringify((await cdp.send('Profiler.stop')).profile));
    if (r > 0) browserTimes.push(t); // the first round warms up
  }
  const errors = browser.errors.filter(Boolean);
  if (errors.length) throw new Error(`page errors: ${errors.join('\n')}`);

  // 3. qpdf, once per chapter.
  const qpdfOut = join(work, 'qpdf-out');
  const qpdfTimes = [];
  for (let r = 0; r <= ROUNDS; r++) {
    rmSync(qpdfOut, { recursive: true, force: true });
    mkdirSync(qpdfOut, { recursive: true });
    const t0 = performance.now();
    chapterRanges.forEach(([a, b], i) =>
      execFileSync('qpdf', ['--empty', '--pages', tender, `${a}-${b}`, '--', join(qpdfOut, files[i])]),
    );
    if (r > 0) qpdfTimes.push(performance.now() - t0);
  }
  checkOutput(qpdfOut, files, chapterRanges);

  // 4. qpdf cutting equal ranges in one process (--split-pages), as a
  // second, stronger reference where the ranges allow it.
  let split = null;
  const per = PAGES / CHAPTERS;
  if (Number.isInteger(per)) {
    const splitTimes = [];
    const splitOut = join(work, 'split-out');
    for (let r = 0; r <= ROUNDS; r++) {
      rmSync(splitOut, { recursive: true, force: true });
      mkdirSync(splitOut, { recursive: true });
      const t0 = performance.now();
      execFileSync('qpdf', [`--split-pages=${per}`, tender, join(splitOut, 'part-%d.pdf')]);
      if (r > 0) splitTimes.push(performance.now() - t0);
    }
    if (readdirSync(splitOut).length !== CHAPTERS) throw new Error('qpdf --split-pages gave the wrong number of files');
    split = median(splitTimes);
  }

  const q = median(qpdfTimes);
  const e = median(browserTimes);
  const size = (dir) => readdirSync(dir).reduce((s, f) => s + readFileSync(join(dir, f)).length, 0) / 1048576;
  console.log(`qpdf --pages, ${CHAPTERS} runs:          ${ms(q)}  (output ${size(qpdfOut).toFixed(1)} MiB)`);
  console.log(
    `"当前导出" in Chromium + backend:   ${ms(e)}  ratio ${(e / q).toFixed(2)}x  (output ${size(join(base, '电气')).toFixed(1)} MiB)`,
  );
  if (split !== null) {
    console.log(`qpdf --split-pages, one run:         ${ms(split)}  ("当前导出" ${(e / split).toFixed(2)}x)`);
  }
  console.log(`median of ${ROUNDS} rounds after one warm-up; target: "当前导出" within 2x of qpdf`);
} finally {
  await browser.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
