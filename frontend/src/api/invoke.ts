// The command client: one invoke with two transports, chosen once at start:
// the window's message bridge, or (for the browser tests only, where the page
// is served by `quillstone-headless --http`) a framed POST to /__ipc/invoke.
// Uint8Array values in the arguments travel as raw bytes in a framed POST
// body, never as JSON text of numbers; so do calls with a binary reply
// (plugin:fs|read_file), also in the window, since typed arrays do not cross
// the bridge. There is no retry, no time-out and no queue; a failure rejects
// with the backend's text unchanged.

interface BridgeHandler {
  postMessage(message: unknown): Promise<unknown>;
}
declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, BridgeHandler | undefined> };
  }
}

const IPC_PATH = '/__ipc/invoke';

const bridge: BridgeHandler | undefined =
  typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.quillstone;

export const transport: 'bridge' | 'http' = bridge ? 'bridge' : 'http';

// Replaces every Uint8Array in the arguments with {"$bytes": index}.
function extractBytes(value: unknown, blobs: Uint8Array[]): unknown {
  if (value instanceof Uint8Array) {
    blobs.push(value);
    return { $bytes: blobs.length - 1 };
  }
  if (Array.isArray(value)) return value.map((v) => extractBytes(v, blobs));
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = extractBytes(v, blobs);
    return out;
  }
  return value;
}

// Frame: the JSON header's length (u32 LE), the header, then each blob as its
// length (u64 LE) followed by its bytes.
function frame(header: string, blobs: Uint8Array[]): Blob {
  const head = new TextEncoder().encode(header);
  const parts: BlobPart[] = [];
  const len = new DataView(new ArrayBuffer(4));
  len.setUint32(0, head.byteLength, true);
  parts.push(len.buffer, head);
  for (const b of blobs) {
    const bl = new DataView(new ArrayBuffer(8));
    bl.setUint32(0, b.byteLength >>> 0, true);
    bl.setUint32(4, Math.floor(b.byteLength / 2 ** 32), true);
    parts.push(bl.buffer, b as Uint8Array<ArrayBuffer>);
  }
  return new Blob(parts);
}

async function postInvoke(cmd: string, args: unknown, blobs: Uint8Array[]): Promise<Response> {
  return fetch(IPC_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body: frame(JSON.stringify({ cmd, args }), blobs),
  });
}

async function readReply(res: Response): Promise<unknown> {
  const kind = res.headers.get('X-Quillstone-Reply');
  if (kind === 'error') throw new Error(await res.text());
  if (kind === 'binary') return new Uint8Array(await res.arrayBuffer());
  if (kind !== 'json') throw new Error((await res.text()) || `HTTP ${res.status}`);
  const text = await res.text();
  return text.length === 0 ? null : JSON.parse(text);
}

export class CommandError extends Error {
  override name = 'CommandError';
}

function parseJsonText(text: unknown): unknown {
  if (typeof text !== 'string') return text ?? null;
  return text.length === 0 ? null : JSON.parse(text);
}

// Calls a command or a plugin command; rejects with the backend's text.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const blobs: Uint8Array[] = [];
  const plain = extractBytes(args, blobs);
  try {
    if (bridge && blobs.length === 0 && !cmd.startsWith('plugin:fs|')) {
      return parseJsonText(await bridge.postMessage({ cmd, args: plain })) as T;
    }
    return (await readReply(await postInvoke(cmd, plain, blobs))) as T;
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    throw new CommandError(text);
  }
}
