// Benchmark: importing a folder of PDF files (200 MB by default) through the
// page, with the time of each stage of every file (read, digest, page count,
// command) summed over the run, and the page's read and digest together
// against md5sum of the same files, measured in the same run.
//
//   node bench/import/run.mjs [--mb N] [--files N] [--window] [--pairs N]
//
// --pairs N (with --window) runs the window's import N times interleaved
// with md5sum of the same files (A B A B ...) and prints the median of the
// ratios of the page's read + digest to md5sum, and the machine's load; the
// headless run is left out then.
//
// --native (with --window and --pairs N) times the window's whole folder
// import, from the click to the end of the run, against md5sum of the same
// files followed by qpdf --show-npages of each (the native tools reading what
// the import reads), interleaved, and prints the median ratio (goal <= 1.2).
// --cold drops the page cache before each side (needs root and a writable
// /proc/sys/vm/drop_caches; the run says when it cannot, and stops).
//
// The page runs in headless Chromium against quillstone-headless --http
// (bytes over the framed channel); with --window also in the real window
// (build/quillstone-probe, bytes read natively), for which DISPLAY must name
// a running X server (bench/import_bench.sh starts Xvfb).
// Needs scripts/build.sh (dist/, build/) and the front end's node modules.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const fromFrontend = createRequire(join(repo, 'frontend', 'package.json'));
const load = async (name) => import(pathToFileURL(fromFrontend.resolve(name)).href);

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const TOTAL_MB = arg('--mb', 200);
const FILES = arg('--files', 40);
const WINDOW = process.argv.includes('--window');
const PAIRS = arg('--pairs', 0);
// "--via files" imports the same files through "导入文件" instead of the folder.
const VIA_FILES = process.argv.includes('--via') && process.argv[process.argv.indexOf('--via') + 1] === 'files';
const NATIVE = process.argv.includes('--native');
const COLD = process.argv.includes('--cold');

const { PDFDocument, StandardFonts } = await load('pdf-lib');
const { drawNoiseImage } = await import(pathToFileURL(join(repo, 'frontend', 'test', 'support', 'makePdf.mjs')).href);
const { startServer, openBrowser, waitForStart } = await import(pathToFileURL(join(repo, 'frontend', 'e2e', 'harness.mjs')).href);

// A tender-like PDF: text pages and one page carrying a raw RGB image of
// noise that brings the file to about the given size.
async function makePdf(bytes, index, textPages = 40) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 1; p <= textPages; p++) {
    const page = doc.addPage([595, 842]);
    for (let line = 0; line < 30; line++) {
      page.drawText(`File ${index} page ${p} line ${line}: technical specification text`, {
        x: 50,
        y: 790 - line * 24,
        size: 10,
        font,
      });
    }
  }
  const page = doc.addPage([595, 842]);
  drawNoiseImage(doc, page, bytes, [495, 495, 50, 200]);
  return doc.save({ useObjectStreams: false });
}

async function makeFolder(root) {
  const per = Math.floor((TOTAL_MB * 1024 * 1024) / FILES);
  const paths = [];
  for (let i = 0; i < FILES; i++) {
    const dir = join(root, `专业${i % 4}`, i % 3 ? 'sub' : '');
    mkdirSync(dir, { recursive: true });
    const path = join(dir, `标书-${String(i).padStart(3, '0')}.pdf`);
    // Many files: fewer text pages each (1 to 20), so that the folder is
    // made in reasonable time.
    writeFileSync(path, await makePdf(per, i, FILES > 100 ? 1 + (i % 20) : 40));
    paths.push(path);
  }
  return paths;
}

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

function md5sumTime(paths) {
  execFileSync('cat', paths, { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
  const best = [];
  for (let r = 0; r < 3; r++) {
    const t0 = process.hrtime.bigint();
    execFileSync('md5sum', paths, { stdio: ['ignore', 'ignore', 'inherit'] });
    best.push(ms(t0));
  }
  return Math.min(...best);
}

// Fresh memory of each file's size, touched once: what any whole-file read
// into a new buffer pays for the pages before it copies a byte (large on a
// machine whose page faults are slow; md5sum streams through one small
// buffer and never pays it).
function freshMemoryTime(paths) {
  let total = 0;
  for (const p of paths) {
    const t0 = process.hrtime.bigint();
    Buffer.allocUnsafeSlow(statSync(p).size).fill(1);
    total += ms(t0);
  }
  return total;
}

// Reads the stage measures the import left in the page.
const STAGES = ['facts', 'command'];
const collect = `(() => {
  const out = {};
  for (const s of ${JSON.stringify(STAGES)}) {
    const m = performance.getEntriesByName('qs-import:' + s, 'measure');
    out[s] = { ms: m.reduce((a, e) => a + e.duration, 0), n: m.length };
  }
  return out;
})()`;

// One folder import in headless Chromium through the toolbar.
async function browserRun(server, folder, paths) {
  const b = await openBrowser({ width: 1500, height: 900 });
  try {
    await b.page.goto(server.url);
    await waitForStart(b.page);
    await server.scriptDialogs({ reset: true, open: [VIA_FILES ? paths : folder] });
    const t0 = process.hrtime.bigint();
    await b.page
      .locator('.toolbar')
      .getByRole('button', { name: VIA_FILES ? '导入文件' : '文件夹' })
      .click();
    await b.page.locator('.progress-pill').waitFor();
    await b.page.locator('.progress-pill').waitFor({ state: 'detached', timeout: 600_000 });
    const total = ms(t0);
    const stages = await b.page.evaluate(collect);
    const messages = (await server.dialogCalls()).filter((c) => c.kind !== 'open');
    if (messages.length) throw new Error(`unexpected dialogs: ${JSON.stringify(messages)}`);
    return { total, stages };
  } finally {
    await b.close();
  }
}

// The same import in the real window: the probe's script answers the folder
// dialog itself and waits for the run to end.
function windowRun(home, folder, paths) {
  const script = `
const h = window.webkit.messageHandlers.quillstone;
const post = h.postMessage.bind(h);
h.postMessage = (m) => m && m.cmd === 'plugin:dialog|open' ? Promise.resolve(${JSON.stringify(JSON.stringify(VIA_FILES ? paths : folder))}) : post(m);
const until = async (f, limit) => { const end = Date.now() + limit; while (!f()) { if (Date.now() > end) throw new Error('timed out'); await new Promise((r) => setTimeout(r, 20)); } };
await until(() => document.querySelector('.workspace'), 20000);
const button = [...document.querySelectorAll('.toolbar button')].find((b) => b.textContent.trim() === ${JSON.stringify(VIA_FILES ? '导入文件' : '文件夹')});
const t0 = performance.now();
button.click();
await until(() => document.querySelector('.progress-pill'), 20000);
await until(() => !document.querySelector('.progress-pill'), 600000);
const total = performance.now() - t0;
return { total, stages: ${collect}, rows: document.querySelectorAll('.doc-row').length };
`;
  const file = join(home, 'probe.js');
  writeFileSync(file, script);
  return new Promise((ok, fail) => {
    const child = spawn(join(repo, 'build', 'quillstone-probe'), ['--script', file], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local', 'share') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 900_000);
    child.on('exit', () => {
      clearTimeout(timer);
      const line = out.split('\n').find((l) => l.startsWith('PROBE-RESULT '));
      if (!line) return fail(new Error(`no probe result:\n${out}\n${err.slice(-2000)}`));
      const r = JSON.parse(line.slice('PROBE-RESULT '.length));
      if (r && r.error) return fail(new Error(r.error));
      ok(r);
    });
  });
}

function dropCaches() {
  execFileSync('sync');
  writeFileSync('/proc/sys/vm/drop_caches', '3\n');
}

// md5sum of every file, then qpdf --show-npages of each: what the import
// reads of each file, by the native tools.
function nativeRun(paths) {
  const t0 = process.hrtime.bigint();
  execFileSync('md5sum', paths, { stdio: ['ignore', 'ignore', 'inherit'] });
  for (const p of paths) execFileSync('qpdf', ['--show-npages', p], { stdio: ['ignore', 'ignore', 'inherit'] });
  return ms(t0);
}

// The window's whole import (A) against the native tools (B), interleaved;
// each pair in a fresh project of its own. The first window run, before the
// pairs, is a warm-up (the window's first start also builds its caches).
async function nativePairs(folder, paths, bytes) {
  if (COLD) {
    try {
      dropCaches();
    } catch (err) {
      throw new Error(`--cold needs a writable /proc/sys/vm/drop_caches: ${err.message}`);
    }
  }
  const fresh = async (name) => {
    for (const p of await server.invoke('list_projects', {})) await server.invoke('delete_project', { id: p.id });
    return server.invoke('create_project', { name, templateId: null });
  };
  const windowSide = async (name) => {
    const project = await fresh(name);
    if (COLD) dropCaches();
    const win = await windowRun(server.home, folder, paths);
    const rows = (await server.invoke('list_documents', { projectId: project.id })).length;
    if (rows !== FILES) throw new Error(`window imported ${rows} of ${FILES}`);
    return win;
  };
  const mb = bytes / 1048576;
  console.log(`${COLD ? 'cold (page cache dropped before each side)' : 'warm (files in the page cache)'}`);
  await windowSide('导入基准-预热');
  console.log(`load before: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  const ratios = [];
  for (let i = 1; i <= PAIRS; i++) {
    const win = await windowSide(`导入基准-${i}`);
    if (COLD) dropCaches();
    const native = nativeRun(paths);
    ratios.push(win.total / native);
    console.log(
      `pair ${i}: window import ${win.total.toFixed(0)} ms (records ${win.stages.command.ms.toFixed(0)} ms in ${win.stages.command.n} calls)   md5sum + qpdf --show-npages ${native.toFixed(0)} ms   x${(win.total / native).toFixed(2)}   load ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`,
    );
  }
  const sorted = [...ratios].sort((a, b) => a - b);
  console.log(`load after: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  console.log(
    `folder import of ${FILES} files / ${mb.toFixed(0)} MB in the window vs md5sum + qpdf --show-npages${COLD ? ' (cold)' : ' (warm)'}: median ratio x${sorted[Math.floor(sorted.length / 2)].toFixed(2)} (goal <= 1.2)`,
  );
}

function report(label, run, bytes, md5Ms, freshMs) {
  const mb = bytes / (1024 * 1024);
  const s = run.stages;
  const line = (name) =>
    `${name.padEnd(8)} ${s[name].ms.toFixed(0).padStart(7)} ms  ${(mb / (s[name].ms / 1000)).toFixed(0).padStart(5)} MB/s  (${s[name].n} files)`;
  console.log(`\n${label}: ${FILES} files, ${mb.toFixed(1)} MB, whole run ${run.total.toFixed(0)} ms`);
  for (const name of STAGES) console.log(`  ${line(name)}`);
  const rd = s.facts.ms;
  console.log(
    `  facts (read + digest + pages): ${rd.toFixed(0)} ms vs md5sum ${md5Ms.toFixed(0)} ms: x${(rd / md5Ms).toFixed(2)} (target <= 2)`,
  );
  console.log(
    `  facts vs md5sum plus fresh memory for the files (${freshMs.toFixed(0)} ms): x${(rd / (md5Ms + freshMs)).toFixed(2)}`,
  );
}

const server = await startServer();
try {
  const folder = join(server.home, '招标文件');
  process.stdout.write(`making ${FILES} PDF files of ${TOTAL_MB} MB in all... `);
  const paths = await makeFolder(folder);
  const bytes = paths.reduce((a, p) => a + statSync(p).size, 0);
  console.log('done');
  const md5Ms = md5sumTime(paths);
  console.log(
    `md5sum of the same files (warm cache, best of 3): ${md5Ms.toFixed(0)} ms, ${(bytes / 1048576 / (md5Ms / 1000)).toFixed(0)} MB/s`,
  );
  const freshMs = freshMemoryTime(paths);
  console.log(`fresh memory of the files' sizes, touched once: ${freshMs.toFixed(0)} ms`);

  if (WINDOW && PAIRS > 0 && NATIVE) {
    await nativePairs(folder, paths, bytes);
    await server.stop();
    process.exit(0);
  }

  if (WINDOW && PAIRS > 0) {
    console.log(`load before: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
    const ratios = [];
    for (let i = 1; i <= PAIRS; i++) {
      for (const p of await server.invoke('list_projects', {})) await server.invoke('delete_project', { id: p.id });
      const project = await server.invoke('create_project', { name: `导入基准-${i}`, templateId: null });
      const win = await windowRun(server.home, folder, paths);
      const rows = (await server.invoke('list_documents', { projectId: project.id })).length;
      if (rows !== FILES) throw new Error(`window imported ${rows} of ${FILES}`);
      const t0 = process.hrtime.bigint();
      execFileSync('md5sum', paths, { stdio: ['ignore', 'ignore', 'inherit'] });
      const md5 = ms(t0);
      const rd = win.stages.facts.ms;
      ratios.push(rd / md5);
      console.log(
        `pair ${i}: window read_file_facts ${rd.toFixed(0)} ms   md5sum ${md5.toFixed(0)} ms   x${(rd / md5).toFixed(2)}`,
      );
    }
    const sorted = [...ratios].sort((a, b) => a - b);
    console.log(`load after: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
    console.log(
      `import read + MD5 of ${FILES} files / ${(bytes / 1048576).toFixed(0)} MB in the window vs md5sum: median ratio x${sorted[Math.floor(sorted.length / 2)].toFixed(2)} (goal <= 1.0)`,
    );
    await server.stop();
    process.exit(0);
  }

  let project = await server.invoke('create_project', { name: '导入基准', templateId: null });
  const headless = await browserRun(server, folder, paths);
  const stored = await server.invoke('list_documents', { projectId: project.id });
  if (stored.length !== FILES) throw new Error(`imported ${stored.length} of ${FILES}`);
  report('headless Chromium, framed channel', headless, bytes, md5Ms, freshMs);

  if (WINDOW) {
    // A fresh project, the only one, for the window's run.
    await server.invoke('delete_project', { id: project.id });
    project = await server.invoke('create_project', { name: '导入基准-窗口', templateId: null });
    const win = await windowRun(server.home, folder, paths);
    const rows = (await server.invoke('list_documents', { projectId: project.id })).length;
    if (rows !== FILES) throw new Error(`window imported ${rows} of ${FILES}`);
    report('real window (WebKitGTK), native read', win, bytes, md5Ms, freshMs);
  }
} finally {
  await server.stop();
}
