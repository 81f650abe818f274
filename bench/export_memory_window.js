// Runs in the real window (quillstone-probe): "全部导出" of the project's two
// packages, with the web process's resident size (written by
// export_memory_bench.sh to RSSFILE) read before the click, while the run
// goes on, as it ends and SETTLE ms later. The folder dialog answers OUTDIR.
// It follows bench/window_page.js.
await wait(() => q.documentStore.documents.value.length === 4 && q.classificationStore.computedPackages.value.length === 2);
const forward = bridge.postMessage;
bridge.postMessage = (m) => (m?.cmd === 'plugin:dialog|open' ? Promise.resolve(JSON.stringify('OUTDIR')) : forward(m));
const exportButton = () =>
  [...document.querySelectorAll('.package-builder button')].find((b) => /^全部导出/.test(b.textContent.trim()));
const exportOnce = async () => {
  await wait(() => exportButton()?.textContent.trim() === '全部导出' && !exportButton().disabled);
  const before = await rss();
  let peak = before;
  let running = true;
  const watch = (async () => {
    while (running) {
      peak = Math.max(peak, sampleRss().kb);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const t0 = performance.now();
  exportButton().click();
  await wait(() => exportButton()?.textContent.trim() === '全部导出中...', 20000);
  await wait(() => exportButton()?.textContent.trim() === '全部导出', 600000);
  const ms = performance.now() - t0;
  running = false;
  await watch;
  const end = await rss();
  await new Promise((r) => setTimeout(r, SETTLE));
  const settled = await rss();
  if (messages.length) throw new Error('the export showed: ' + messages.join(' | '));
  return { before, peak: Math.max(peak, end), end, settled, ms };
};
// The first round starts from the window at rest (the PDF library not yet
// loaded); each round's own before is the level the previous one left.
await new Promise((r) => setTimeout(r, SETTLE));
const idle = await rss();
const rounds = [];
for (let i = 0; i < ROUNDS; i++) rounds.push(await exportOnce());
return { idle, rounds, settle_ms: SETTLE };
