// Runs in the real window (quillstone-probe): the time from opening the big
// PDF in the preview to its first page drawn, against pdf.js opening the
// same bytes already in memory and drawing that page at the same scale, and
// against pdftoppm drawing it (run by the benchmark script at the page's
// mark), interleaved (A B C A B C ...). Between them, marks at which the
// script notes the web process's memory: with the small file shown, with the
// big one shown, and after each of ten large documents opened in turn.
// BIG, SMALL, TEN, PAIRS and MARKS are replaced by preview_bench.sh (the
// documents' ids, the number of pairs, the folder of the marks). It follows
// bench/window_page.js.
const ten = [TEN];
await wait(() => q.documentStore.documents.value.length === 2 + ten.length);
const big = q.documentStore.documents.value.find((d) => d.id === BIG);
const pairs = PAIRS;

// Asks the benchmark script to act now (note the memory, run pdftoppm) and
// waits until it has (a file written through the backend, another one back).
const ask = async (cmd, args) => JSON.parse(await post({ cmd, args }));
const mark = async (name) => {
  await ask('save_pdf_bytes', { filePath: `MARKS/${name}`, data: [] });
  while (!(await ask('check_path_exists', { path: `MARKS/${name}.ack` }))) await new Promise((r) => setTimeout(r, 20));
};

// Warm-up: the PDF library and its worker are ready, the small file drawn.
await openInPreview(SMALL);
await mark('idle');
await openInPreview(BIG);
await mark('shown');
for (let k = 0; k < ten.length; k++) {
  await openInPreview(ten[k]);
  await mark(`docs-${k + 1}`);
}
await openInPreview(SMALL);
const app = [];
const reference = [];
let scale = 1;
for (let i = 0; i < pairs; i++) {
  app.push(await openInPreview(BIG));
  scale = canvas().width / 595;
  await openInPreview(SMALL);
  // The reference: the same bytes already in memory (a plain copy, which
  // pdf.js may move to its worker), the same page at the same scale.
  const inMemory = window.__quillstoneNative.readFile(big.file_path).slice();
  const t0 = performance.now();
  const pdf = await q.openPdfDocument(inMemory);
  const page = await pdf.getPage(1);
  const viewport = page.getViewport({ scale });
  const c = document.createElement('canvas');
  c.width = Math.floor(viewport.width);
  c.height = Math.floor(viewport.height);
  await page.render({ canvasContext: c.getContext('2d'), viewport }).promise;
  reference.push(performance.now() - t0);
  await pdf.destroy();
  await mark(`pdftoppm-${i + 1}`);
}
const ratios = app.map((a, i) => a / reference[i]);
return { ratio: median(ratios), ratios, app, reference, scale, bytes: big.file_size, pages: big.page_count };
