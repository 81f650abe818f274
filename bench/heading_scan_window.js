// Runs in the real window (quillstone-probe): the heading scan of the
// chapter drafting panel on the big PDF open in the preview, from the click
// on "标题补全" to the status line's final text, against pdf.js reading the
// text of every page of the same bytes, one page after another, on a freshly
// opened document, with the panel open as well.
// BIG, SMALL, PAGES and ROUNDS are replaced by heading_scan_bench.sh.
// It follows bench/window_page.js.
await wait(() => [BIG, SMALL].every((id) => q.documentStore.documents.value.some((d) => d.id === id)));
const big = q.documentStore.documents.value.find((d) => d.id === BIG);
const finished = new RegExp(`^已扫描 ${PAGES} 页并生成 (\\d+) 个章节草稿。`);

// Both runs start alike: the big PDF open afresh in the preview (pdf.js
// keeps the pages it has read) and the panel opened from the page toolbar.
const prepare = async () => {
  await openInPreview(SMALL);
  await openInPreview(BIG);
  button(document.querySelector('.page-toolbar'), '章节工作台').click();
  // Opening the panel reads the bookmarks first; the buttons wait for it.
  await wait(() => panel()?.getAttribute('aria-busy') === 'false' && !button(panel(), '标题补全').disabled);
};
// The scan, started from the panel's button.
const scanOnce = async () => {
  await prepare();
  // The changes of the panel and the frames the window draws meanwhile.
  let changes = 0;
  let frames = 0;
  let counting = true;
  const frame = () => {
    frames += 1;
    if (counting) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const watch = new MutationObserver((list) => (changes += list.length));
  watch.observe(panel(), { childList: true, characterData: true, subtree: true });
  const done = whenChanged(() => finished.test(statusText()));
  const t0 = performance.now();
  button(panel(), '标题补全').click();
  const end = await done;
  watch.disconnect();
  counting = false;
  return { ms: end - t0, changes, frames, drafts: Number(finished.exec(statusText())[1]), status: statusText() };
};
// pdf.js alone: the same bytes opened afresh, then for every page getPage
// and getTextContent, one after the other.
const referenceOnce = async () => {
  await prepare();
  const pdf = await q.openPdfDocument(window.__quillstoneNative.readFile(big.file_path).slice());
  const t0 = performance.now();
  for (let i = 1; i <= pdf.numPages; i++) await (await pdf.getPage(i)).getTextContent();
  const ms = performance.now() - t0;
  const pages = pdf.numPages;
  await pdf.loadingTask.destroy();
  return { ms, pages };
};
// Warm-up round, then the measured ones, the two sides alternating.
await scanOnce();
await referenceOnce();
const rounds = [];
for (let i = 0; i < ROUNDS; i++) rounds.push({ scan: await scanOnce(), reference: await referenceOnce() });
const last = rounds[rounds.length - 1];
return {
  scan_ms: median(rounds.map((r) => r.scan.ms)),
  reference_ms: median(rounds.map((r) => r.reference.ms)),
  paired_ratio: median(rounds.map((r) => r.scan.ms / r.reference.ms)),
  scan: rounds.map((r) => Math.round(r.scan.ms)),
  reference: rounds.map((r) => Math.round(r.reference.ms)),
  changes: last.scan.changes,
  frames: last.scan.frames,
  drafts: last.scan.drafts,
  status: last.scan.status,
  pages: last.reference.pages,
};
