// Runs in the real window (quillstone-probe), after bench/window_page.js: for
// each large file, "导入文件" of it into the empty project IMPORT_PROJECT, then
// "当前导出" of the package of its project (three chapters), each timed from
// the click until the button is back, with the longest gap between two
// turns of the page's event loop (a stall of the main thread) and the web
// process's resident size (written by large_pdf_bench.sh to RSSFILE) before,
// at its peak, at the end and SETTLE ms later.
const files = FILES;
// Dialogs: the open dialog answers the file being imported, questions no.
let openAnswer = null;
const forward = bridge.postMessage;
bridge.postMessage = (m) => {
  if (m?.cmd === 'plugin:dialog|open') return Promise.resolve(JSON.stringify(openAnswer));
  if (m?.cmd === 'plugin:dialog|message' && m.args.options?.kind === 'confirm') return Promise.resolve('false');
  return forward(m);
};
const buttonNamed = (scope, re) => [...document.querySelectorAll(scope + ' button')].find((b) => re.test(b.textContent.trim()));
// Runs one step from a click until `done`, watching the event loop and the memory.
const step = async (click, started, done) => {
  const before = await rss();
  let peak = before;
  let longest = 0;
  let running = true;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const watch = (async () => {
    while (running) {
      peak = Math.max(peak, sampleRss().kb);
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  const t0 = performance.now();
  click();
  await wait(started, 60000);
  await wait(done, 900000);
  const ms = performance.now() - t0;
  running = false;
  await watch;
  const end = await rss();
  await new Promise((r) => setTimeout(r, SETTLE));
  const settled = await rss();
  if (messages.length) throw new Error('the step showed: ' + messages.join(' | '));
  return { ms, stall: longest, before, peak: Math.max(peak, end), end, settled };
};
await wait(() => q.projectStore.currentProject.value);
const out = {};
for (const f of files) {
  // The import, into the empty project.
  q.projectStore.selectProject((await q.invoke('list_projects', {})).find((p) => p.id === IMPORT_PROJECT));
  await wait(() => buttonNamed('.toolbar', /^导入文件$/) && !buttonNamed('.toolbar', /^导入文件$/).disabled);
  openAnswer = [f.path];
  const imp = await step(
    () => buttonNamed('.toolbar', /^导入文件$/).click(),
    () => buttonNamed('.toolbar', /^导入中…$/),
    () => buttonNamed('.toolbar', /^导入文件$/),
  );
  const docs = await q.invoke('list_documents', { projectId: IMPORT_PROJECT });
  const doc = docs.find((d) => d.file_path === f.path);
  if (!doc || doc.page_count !== f.pages) throw new Error(`${f.path}: imported ${JSON.stringify(doc)}`);
  await q.invoke('delete_document', { id: doc.id });
  // The export of the three chapters of the file's own project.
  q.projectStore.selectProject((await q.invoke('list_projects', {})).find((p) => p.id === f.project));
  openAnswer = 'OUTDIR';
  await wait(
    () => document.querySelectorAll('.package-builder .pkg-entry').length === 3 && buttonNamed('.package-builder', /^当前导出$/),
  );
  const exp = await step(
    () => buttonNamed('.package-builder', /^当前导出$/).click(),
    () => buttonNamed('.package-builder', /^导出中\.\.\.$/),
    () => buttonNamed('.package-builder', /^当前导出$/),
  );
  out[f.kind] = { import: imp, export: exp };
}
return out;
