// Runs in the real window (quillstone-probe) after bench/window_page.js: one
// save of the file's bytes from the page as the front end does it in the
// window (staged by the web process's helper, then save_pdf_bytes), while
// small calls go back and forth; FILE and OUT are replaced by save_bench.sh.
const h = window.webkit.messageHandlers.quillstone;
const call = (cmd, args) => h.postMessage({ cmd, args });
for (let i = 0; i < 20; i++) await call('list_projects', {});
const bytes = window.__quillstoneNative.readFile('FILE');
let running = true;
let longest = 0;
// Small calls while save_pdf_bytes runs (after the staging, which holds the
// page's own thread): a main loop held up by the save would show here.
const ping = async () => {
  while (running) {
    const t = performance.now();
    await call('list_projects', {});
    longest = Math.max(longest, performance.now() - t);
  }
};
const t0 = performance.now();
const token = window.__quillstoneNative.stageBytes(bytes);
const saving = call('save_pdf_bytes', { filePath: 'OUT', data: { $staged: token } });
const pinger = ping();
const saved = await saving;
const save = performance.now() - t0;
running = false;
await pinger;
return { save_ms: save, saved, longest_call_ms: longest, bytes: bytes.byteLength };
