// Benchmark: heading detection on a generated 300-page Chinese PDF with
// numbered chapter headings and running headers, in headless Chromium,
// against pdf.js's own text extraction of the same file in the same run.
//
//   node bench/heading_detection/run.mjs [--pages N] [--rounds N]
//
// Needs build/quillstone-headless (scripts/build.sh) and the front end's
// node modules (scripts/deps.sh).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeTender } from './tender.mjs';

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

const { build } = await load('vite');
const playwright = await load('playwright-core');
const chromium = playwright.chromium ?? playwright.default.chromium;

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
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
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
    console.log(
      `  detection alone on extracted text: ${detect.toFixed(1)} = ${((detect / extract) * 100).toFixed(1)}% of extraction  (target < 20%)`,
    );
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
