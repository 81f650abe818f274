// Runs in the real window (quillstone-probe): the time from opening the big
// PDF in the preview to its first page drawn, against pdf.js opening the
// same bytes already in memory and drawing that page at the same scale.
// BIG and SMALL are replaced by preview_bench.sh with the documents' ids.
// It follows bench/window_page.js.
await wait(() => q.documentStore.documents.value.length === 2);
const big = q.documentStore.documents.value.find((d) => d.id === BIG);

// Warm-up: the PDF library and its worker are ready, the small file drawn.
await openInPreview(SMALL);
const app = [];
const reference = [];
const reads = [];
const copies = [];
let scale = 1;
for (let i = 0; i < 5; i++) {
  app.push(await openInPreview(BIG));
  scale = canvas().width / 595;
  await openInPreview(SMALL);
  // The reference: the same bytes already in memory (a plain copy, as pdf.js
  // moves its input to the worker), the same page at the same scale.
  let t0 = performance.now();
  const bytes = window.__quillstoneNative.readFile(big.file_path);
  reads.push(performance.now() - t0);
  t0 = performance.now();
  const inMemory = bytes.slice();
  copies.push(performance.now() - t0);
  t0 = performance.now();
  const pdf = await q.openPdfDocument(inMemory);
  const page = await pdf.getPage(1);
  const viewport = page.getViewport({ scale });
  const c = document.createElement('canvas');
  c.width = Math.floor(viewport.width);
  c.height = Math.floor(viewport.height);
  await page.render({ canvasContext: c.getContext('2d'), viewport }).promise;
  reference.push(performance.now() - t0);
  await pdf.destroy();
}
return { app_ms: median(app), reference_ms: median(reference), read_ms: median(reads), copy_ms: median(copies), app, reference, scale, bytes: big.file_size, pages: big.page_count };
