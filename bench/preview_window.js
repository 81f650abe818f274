// Runs in the real window (quillstone-probe). Times, interleaved
// (A B C D E A B C D E ...): the preview opening the big PDF until its
// first page is drawn; the preview opening the 2-page PDF (what any opening
// costs the panel); pdf.js opening the big file's bytes already in memory
// and drawing its first page at the same scale on a canvas shown where the
// preview's is, and on one not shown; pdftoppm drawing it (run by the
// benchmark script at the page's mark). Each opening starts on a settled
// page (the garbage of the step before collected). Before them, marks at
// which the script notes the web process's memory, each once the page has
// settled: the small and the big file shown in turn, and each of ten large
// documents opened in turn.
// Then the same for page FAR: the preview after the page field's Enter
// with the big file shown, against pdf.js opening the file at that page;
// and pdf.js opening the file by ranges alone (the preview's transport
// without the panel) against from memory, at the first page and at FAR.
// BIG, SMALL, WARM, TEN, PAIRS, MEMPAIRS, SETTLE, FAR and MARKS are
// replaced by preview_bench.sh (the documents' ids, the number of timed
// rounds and of memory pairs, the milliseconds a page settles, the folder
// of the marks). It follows bench/window_page.js. The result goes back as
// JSON text: the web view hands a script's object result over only as far
// as it can convert each value, and fails the whole run otherwise.
const ten = [TEN];
await wait(() => q.documentStore.documents.value.length === 3 + ten.length);
const big = q.documentStore.documents.value.find((d) => d.id === BIG);
const pairs = PAIRS;
const memoryPairs = MEMPAIRS;
const settle = () => new Promise((r) => setTimeout(r, SETTLE));

// Asks the benchmark script to act now (note the memory, run pdftoppm) and
// waits until it has (a file written through the backend, another one back).
const ask = async (cmd, args) => JSON.parse(await post({ cmd, args }));
const mark = async (name) => {
  await ask('save_pdf_bytes', { filePath: `MARKS/${name}`, data: [] });
  while (!(await ask('check_path_exists', { path: `MARKS/${name}.ack` }))) await new Promise((r) => setTimeout(r, 20));
};

// Warm-up: the PDF library and its worker ready, a large document of
// another file and the big one opened and closed once each (the first
// large openings grow the process's heaps, whatever the file), the small
// file drawn. The small file is noted once more after the last pair: each
// big reading is set against the small ones on both sides of it, which
// takes out what the heaps still grow by from pair to pair.
await openInPreview(SMALL);
await openInPreview(WARM);
await openInPreview(SMALL);
await openInPreview(BIG);
await openInPreview(SMALL);
for (let i = 1; i <= memoryPairs; i++) {
  await settle();
  await mark(`small-${i}`);
  await openInPreview(BIG);
  if (i === 1) await mark('big-now');
  await settle();
  await mark(`big-${i}`);
  await openInPreview(SMALL);
}
await settle();
await mark(`small-${memoryPairs + 1}`);
for (let k = 0; k < ten.length; k++) {
  await openInPreview(ten[k]);
  await settle();
  await mark(`docs-${k + 1}`);
}
await openInPreview(SMALL);

// The references: pdf.js drawing a page of the big file at the preview's
// scale on a canvas shown where the preview's is (or not shown), the file
// opened from its bytes already in memory (the window's native read, which
// pdf.js moves to its worker) or by ranges alone (the preview's own
// opening, without the panel around it).
let scale = 1;
const fromMemory = () => q.openPdfDocument(window.__quillstoneNative.readFile(big.file_path));
const byRanges = () => q.openPdfFile(big.file_path);
const draw = async (open, number, shown) => {
  const at = canvas().getBoundingClientRect();
  await settle();
  const t0 = performance.now();
  const pdf = await open();
  const page = await pdf.getPage(number);
  const viewport = page.getViewport({ scale });
  const c = document.createElement('canvas');
  c.width = Math.floor(viewport.width);
  c.height = Math.floor(viewport.height);
  if (shown) {
    c.style.cssText = `position: fixed; left: ${at.left}px; top: ${at.top}px; z-index: 10000`;
    document.body.append(c);
  }
  await page.render({ canvasContext: c.getContext('2d'), viewport }).promise;
  const ms = performance.now() - t0;
  c.remove();
  await pdf.loadingTask.destroy();
  return ms;
};
// In the preview, with the big file shown at its first page: FAR typed into
// the page field and Enter pressed, until that page is drawn.
const far = FAR;
// Each Enter's range batches as the page served them (rangeServer.ts's trace).
const farTrips = [];
const farInPreview = () =>
  new Promise((done, fail) => {
    const field = document.querySelector('.page-field input');
    let started = false;
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
      if (document.querySelector('.preview-card')) {
        observer.disconnect();
        fail(new Error('the preview could not show the page: ' + messages.join(' | ')));
      } else if (reader().dataset.rendering === 'true') started = true;
      else if (started && drawn() && field.value === String(far)) {
        observer.disconnect();
        done(traced(performance.now() - t0));
      }
    });
    observer.observe(document.body, {
      attributes: true,
      subtree: true,
      attributeFilter: ['data-loading', 'data-rendering', 'hidden', 'width'],
    });
    q.rangeTrace.batches = [];
    q.rangeTrace.on = true;
    const begun = performance.timeOrigin + t0;
    const traced = (ms) => {
      q.rangeTrace.on = false;
      farTrips.push({ begun, ended: begun + ms, batches: q.rangeTrace.batches.splice(0) });
      return ms;
    };
    field.value = String(far);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  });
const app = [];
const appFar = [];
const small = [];
const reference = [];
const hidden = [];
const ranges = [];
const referenceFar = [];
const rangesFar = [];
for (let i = 0; i < pairs; i++) {
  await settle();
  app.push(await openInPreview(BIG));
  scale = canvas().width / 595;
  await settle();
  appFar.push(await farInPreview());
  await settle();
  small.push(await openInPreview(SMALL));
  reference.push(await draw(fromMemory, 1, true));
  ranges.push(await draw(byRanges, 1, true));
  hidden.push(await draw(fromMemory, 1, false));
  referenceFar.push(await draw(fromMemory, far, true));
  rangesFar.push(await draw(byRanges, far, true));
  await mark(`pdftoppm-${i + 1}`);
}
const ratios = app.map((a, i) => a / reference[i]);
return JSON.stringify({
  ratio: median(ratios),
  app,
  appFar,
  small,
  reference,
  hidden,
  ranges,
  referenceFar,
  rangesFar,
  far,
  farTrips,
  scale,
  bytes: big.file_size,
  pages: big.page_count,
});
