// Runs in the real window (quillstone-probe): page round trips and 50 MB
// transfers each way. FILE and OUT are replaced by ipc_bench.sh.
const h = window.webkit.messageHandlers.quillstone;
const call = (cmd, args) => h.postMessage({ cmd, args });
for (let i = 0; i < 20; i++) await call('list_projects', {});
let t0 = performance.now();
for (let i = 0; i < 1000; i++) await call('list_projects', {});
const seq = performance.now() - t0;
t0 = performance.now();
await Promise.all(Array.from({ length: 1000 }, () => call('list_projects', {})));
const conc = performance.now() - t0;

function frame(header, blobs) {
  const head = new TextEncoder().encode(JSON.stringify(header));
  let size = 4 + head.byteLength;
  for (const b of blobs) size += 8 + b.byteLength;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  view.setUint32(0, head.byteLength, true);
  out.set(head, 4);
  let pos = 4 + head.byteLength;
  for (const b of blobs) {
    view.setUint32(pos, b.byteLength >>> 0, true);
    view.setUint32(pos + 4, Math.floor(b.byteLength / 2 ** 32), true);
    out.set(b, pos + 8);
    pos += 8 + b.byteLength;
  }
  return out;
}
async function post(cmd, args, blobs) {
  const res = await fetch('/__ipc/invoke', { method: 'POST', body: frame({ cmd, args }, blobs) });
  const kind = res.headers.get('X-Quillstone-Reply');
  if (kind === 'binary') return new Uint8Array(await res.arrayBuffer());
  const text = await res.text();
  if (kind === 'error') return { error: text };
  return JSON.parse(text);
}
// Bulk bytes: the native helpers of the web process (what the front end
// uses in the window), and the framed channel for comparison.
const native = window.__quillstoneNative;
t0 = performance.now();
const bytes = native.readFile('FILE');
const read = performance.now() - t0;
t0 = performance.now();
const saved = await call('save_pdf_bytes', { filePath: 'OUT', data: { $staged: native.stageBytes(bytes) } }).catch(
  (e) => e.message,
);
const send = performance.now() - t0;
t0 = performance.now();
const framed = await post('plugin:fs|read_file', { path: 'FILE' }, []);
const framedRead = performance.now() - t0;
t0 = performance.now();
await post('save_pdf_bytes', { filePath: 'OUT', data: { $bytes: 0 } }, [bytes]);
const framedSend = performance.now() - t0;
return {
  seq_ms: seq,
  conc_ms: conc,
  read_ms: read,
  read_bytes: bytes.byteLength,
  send_ms: send,
  saved,
  framed_read_ms: framedRead,
  framed_send_ms: framedSend,
  framed_bytes: framed.byteLength,
};
