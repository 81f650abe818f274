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
// BIG, SMALL, WARM, TEN, PAIRS, SETTLE and MARKS are replaced by
// preview_bench.sh (the documents' ids, the number of pairs, the
// milliseconds a page settles, the folder of the marks). It follows
// bench/window_page.js.
const ten = [TEN];
await wait(() => q.documentStore.documents.value.length === 3 + ten.length);
const big = q.documentStore.documents.value.find((d) => d.id === BIG);
const pairs = PAIRS;
const settle = () => new Promise((r) => setTimeout(r, SETTLE));

// Asks the benchmark script to act now (note the memory, run pdftoppm) and
// waits until it has (a file written through the backend, another one back).
const ask = async (cmd, args) => JSON.parse(await post({ cmd, args }));
const mark = async (name) => {
  await ask('save_pdf_bytes', { filePath: `MARKS/${name}`, data: [] });
  while (!(await ask('check_path_exists', { path: `MARKS/${name}.ack` }))) await new Promise((r) => setTimeout(r, 20));
};

// Warm-up: the PDF library and its worker ready, a large document of
// another file opened and closed once (the first large openings grow the
// process's heaps, whatever the file), the small file drawn.
await openInPreview(SMALL);
await openInPreview(WARM);
await openInPreview(SMALL);
for (let i = 1; i <= pairs; i++) {
  await settle();
  await mark(`small-${i}`);
  await openInPreview(BIG);
  if (i === 1) await mark('big-now');
  await settle();
  await mark(`big-${i}`);
  await openInPreview(SMALL);
}
for (let k = 0; k < ten.length; k++) {
  await openInPreview(ten[k]);
  await settle();
  await mark(`docs-${k + 1}`);
}
await openInPreview(SMALL);

// The reference: the big file's bytes already in memory (the window's
// native read, which pdf.js moves to its worker), its first page at the
// preview's scale on a canvas shown where the preview's is, or not shown.
let scale = 1;
const drawFromMemory = async (shown) => {
  const inMemory = window.__quillstoneNative.readFile(big.file_path);
  const at = canvas().getBoundingClientRect();
  await settle();
  const t0 = performance.now();
  const pdf = await q.openPdfDocument(inMemory);
  const page = await pdf.getPage(1);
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
  await pdf.destroy();
  return ms;
};
const app = [];
const small = [];
const reference = [];
const hidden = [];
for (let i = 0; i < pairs; i++) {
  await settle();
  app.push(await openInPreview(BIG));
  scale = canvas().width / 595;
  await settle();
  small.push(await openInPreview(SMALL));
  reference.push(await drawFromMemory(true));
  hidden.push(await drawFromMemory(false));
  await mark(`pdftoppm-${i + 1}`);
}
const ratios = app.map((a, i) => a / reference[i]);
return { ratio: median(ratios), app, small, reference, hidden, scale, bytes: big.file_size, pages: big.page_count };
