// Benchmark: the cost of each file of a folder import as the project's list
// grows. Folders of 10, 100 and 1,000 small PDF files (one page each, so
// that the work that does not depend on the file's size shows) are imported
// through "文件夹" in headless Chromium against quillstone-headless --http,
// each into a fresh project; the sizes alternate round by round (10, 100,
// 1000, 10, 100, 1000, …). A file's cost is the run's time from the first
// file's progress text to the end of the run, over the number of files.
// Of it, the page's own work other than the digest and the page count
// (the run's time less the time spent waiting for the backend's replies and
// less the digest and page-count stages the page records) is mostly the
// per-file step after import_pdf: the list's and the panels' upkeep for each
// new row. Printed: both medians per file at each size and the medians of
// the rounds' ratios 1000 : 10 (and 100 : 10); flat means about 1. The server's home
// (database and files) is put on /dev/shm where there is one, so that the
// database's syncs on a busy disk do not swamp the front end's work.
//
//   node bench/import/per_file.mjs [--rounds N] [--sizes 10,100,1000]
//
// Needs scripts/build.sh (dist/, build/) and the front end's node modules.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const fromFrontend = createRequire(join(repo, 'frontend', 'package.json'));
const load = async (name) => import(pathToFileURL(fromFrontend.resolve(name)).href);

const argOf = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(argOf('--rounds', 5));
const SIZES = argOf('--sizes', '10,100,1000').split(',').map(Number);

if (!process.env.TMPDIR && existsSync('/dev/shm')) process.env.TMPDIR = '/dev/shm';
const { PDFDocument, StandardFonts } = await load('pdf-lib');
const { startServer, openBrowser, waitForStart } = await import(pathToFileURL(join(repo, 'frontend', 'e2e', 'harness.mjs')).href);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Files of a folder in a few subfolders, each with its own text (and so its
// own digest).
async function makeFolder(root, count) {
  for (let i = 0; i < count; i++) {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([595, 842]).drawText(`set ${count} file ${i}`, { x: 50, y: 790, size: 12, font });
    const dir = join(root, `专业${i % 4}`, i % 3 ? 'sub' : '');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `标书-${String(i).padStart(4, '0')}.pdf`), await doc.save());
  }
}

// The page notes when the first file's progress shows and when the pill
// goes away.
const watch = `(() => {
  window.__bench = { first: null, end: null, backend: 0 };
  const fetch = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const t0 = performance.now();
    try {
      return await fetch(...args);
    } finally {
      if (window.__bench.first !== null && window.__bench.end === null) window.__bench.backend += performance.now() - t0;
    }
  };
  const observer = new MutationObserver(() => {
    const pill = document.querySelector('.progress-pill');
    if (window.__bench.first === null && pill && /^1\\//.test(pill.textContent.trim())) window.__bench.first = performance.now();
    else if (window.__bench.first !== null && !pill) {
      window.__bench.end = performance.now();
      observer.disconnect();
    }
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
})()`;

async function importOnce(server, b, folder, count) {
  const project = await server.invoke('create_project', { name: `导入 ${count}`, templateId: null });
  await b.page.evaluate((id) => localStorage.setItem('quillstone:last-project-id', String(id)), project.id);
  await b.page.reload();
  await waitForStart(b.page);
  await b.page.locator('.workspace').waitFor();
  await server.scriptDialogs({ reset: true, open: [folder] });
  await b.page.evaluate(watch);
  await b.page.locator('.toolbar').getByRole('button', { name: '文件夹' }).click();
  await b.page.waitForFunction(() => window.__bench.end !== null, undefined, { timeout: 900_000, polling: 100 });
  const { first, end, backend, stages } = await b.page.evaluate(() => ({
    ...window.__bench,
    stages: ['facts']
      .flatMap((s) => performance.getEntriesByName(`qs-import:${s}`, 'measure'))
      .reduce((a, e) => a + e.duration, 0),
  }));
  // The rows listed (the panel draws only those in view).
  const rows = await b.page.evaluate(() => window.__quillstone.documentStore.documents.value.length);
  const stored = (await server.invoke('list_documents', { projectId: project.id })).length;
  if (stored !== count || rows !== count) throw new Error(`${count} files: ${stored} stored, ${rows} rows shown`);
  const messages = (await server.dialogCalls()).filter((c) => c.kind !== 'open');
  if (messages.length) throw new Error(`unexpected dialogs: ${JSON.stringify(messages)}`);
  await server.invoke('delete_project', { id: project.id });
  return { total: (end - first) / count, outside: (end - first - backend - stages) / count };
}

const server = await startServer();
const b = await openBrowser({ width: 1500, height: 900 });
try {
  const folders = new Map();
  for (const n of SIZES) {
    const folder = join(server.home, `导入-${n}`);
    await makeFolder(folder, n);
    folders.set(n, folder);
  }
  await b.page.goto(server.url);
  await waitForStart(b.page);
  console.log(`load before: ${loadavg()}`);
  await importOnce(server, b, folders.get(SIZES[0]), SIZES[0]); // warm-up
  const perFile = new Map(SIZES.map((n) => [n, []]));
  const f = (x) => `${x.total.toFixed(1)} ms/file (${x.outside.toFixed(1)} the page's own)`;
  for (let r = 0; r < ROUNDS; r++) {
    for (const n of SIZES) perFile.get(n).push(await importOnce(server, b, folders.get(n), n));
    console.log(`round ${r + 1}: ${SIZES.map((n) => `${n} files ${f(perFile.get(n)[r])}`).join(', ')}`);
  }
  console.log(`load after: ${loadavg()}`);
  const base = SIZES[0];
  const of = (n, key) => perFile.get(n).map((x) => x[key]);
  console.log(`folder import in headless Chromium, per-file cost (median of ${ROUNDS} rounds, sizes alternating):`);
  for (const n of SIZES) {
    console.log(
      `  ${String(n).padStart(5)} files: ${median(of(n, 'total')).toFixed(1)} ms per file, ${median(of(n, 'outside')).toFixed(1)} ms of it the page's own work`,
    );
  }
  for (const n of SIZES.slice(1)) {
    const ratio = (key) => median(of(n, key).map((x, i) => x / of(base, key)[i])).toFixed(2);
    console.log(
      `  ratio ${n} : ${base} files, median of the rounds: whole step x${ratio('total')}, the page's own work x${ratio('outside')} (flat = 1)`,
    );
  }
  const errors = b.errors.filter(Boolean);
  if (errors.length) throw new Error(`page errors: ${errors.join('\n')}`);
} finally {
  await b.close();
  await server.stop();
}
