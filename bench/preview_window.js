// Runs in the real window (quillstone-probe): the time from opening the big
// PDF in the preview to its first page drawn, against pdf.js opening the
// same bytes already in memory and drawing that page at the same scale.
// BIG and SMALL are replaced by preview_bench.sh with the documents' ids.
const wait = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
};
// Message boxes of the page are recorded: a failed load ends the run with its text.
const messages = [];
const bridge = window.webkit.messageHandlers.quillstone;
const post = bridge.postMessage.bind(bridge);
bridge.postMessage = (m) => (m?.cmd === 'plugin:dialog|message' ? (messages.push(m.args.message), Promise.resolve('null')) : post(m));
await wait(() => window.__quillstone?.documentStore.documents.value.length === 2);
const q = window.__quillstone;
const docs = q.documentStore.documents.value;
const big = docs.find((d) => d.id === BIG);
const reader = () => document.querySelector('.preview-reader');
const canvas = () => document.querySelector('.preview-canvas');
// Resolves when the preview has loaded and drawn its page.
const drawn = () =>
  new Promise((done, fail) => {
    const ready = () => {
      const r = reader();
      const c = canvas();
      return r && r.dataset.loading === 'false' && r.dataset.rendering === 'false' && c && !c.hidden && c.width > 0;
    };
    const observer = new MutationObserver(() => {
      if (document.querySelector('.preview-card')) {
        observer.disconnect();
        fail(new Error('the preview could not show the PDF: ' + messages.join(' | ')));
      } else if (ready()) {
        observer.disconnect();
        done(performance.now());
      }
    });
    observer.observe(document.body, { attributes: true, subtree: true, attributeFilter: ['data-loading', 'data-rendering', 'hidden', 'width'] });
  });
const openInPreview = async (id) => {
  const t0 = performance.now();
  const finished = drawn();
  q.documentStore.openDocument(id);
  return (await finished) - t0;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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
