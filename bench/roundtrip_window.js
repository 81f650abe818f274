// Runs in the real window (quillstone-probe): 1,000 sequential calls of
// list_projects through the front end's client (the web process's direct
// channel where it is open) and through the message bridge, interleaved in
// blocks of 100. Results in ms per call.
for (let i = 0; i < 400 && !window.__quillstone; i++) await new Promise((r) => setTimeout(r, 25));
const q = window.__quillstone;
const h = window.webkit.messageHandlers.quillstone;
for (let i = 0; i < 50; i++) {
  await q.invoke('list_projects', {});
  await h.postMessage({ cmd: 'list_projects', args: {} });
}
let client = 0;
let bridge = 0;
for (let block = 0; block < 10; block++) {
  let t0 = performance.now();
  for (let i = 0; i < 100; i++) await q.invoke('list_projects', {});
  client += performance.now() - t0;
  t0 = performance.now();
  for (let i = 0; i < 100; i++) await h.postMessage({ cmd: 'list_projects', args: {} });
  bridge += performance.now() - t0;
}
return { route: q.callRoute('list_projects'), client_ms: client / 1000, bridge_ms: bridge / 1000 };
