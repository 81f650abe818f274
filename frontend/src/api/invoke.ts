// The command client: one invoke with two transports, chosen once at start:
// the window's message bridge, or (for the browser tests only, where the page
// is served by `quillstone-headless --http`) a framed POST to /__ipc/invoke.
// Bytes never travel as JSON text of numbers: in the window the web
// process's native helpers read files and stage Uint8Array arguments; without
// them Uint8Array values and binary replies go through the framed POST body.
// There is no retry, no time-out and no queue; a failure rejects with the
// backend's text unchanged.

interface BridgeHandler {
  postMessage(message: unknown): Promise<unknown>;
}
// Native helpers the window's web process provides for bulk bytes (absent
// in a plain browser).
interface NativeBytes {
  readFile(path: string): Uint8Array;
  // The same read with the bytes' MD5 digest (lower-case hex) from that pass.
  readFileWithMd5?(path: string): { bytes: Uint8Array; md5: string };
  // Ranges of a file ([offset, length, offset, length, ...]), each up to
  // `length` bytes from `offset` on, one after another, with the file's
  // size now.
  readFileRanges?(path: string, ranges: readonly number[]): FileRange;
  // The direct channel to the backend (absent where it could not be opened).
  call?(id: number, text: string): boolean;
  onReply?(listener: (id: number, error: boolean, text: string) => void): void;
  stageBytes(bytes: Uint8Array): string;
}
// A part of a file and the file's size when it was read.
export interface FileRange {
  bytes: Uint8Array;
  size: number;
}
declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, BridgeHandler | undefined> };
    __quillstoneNative?: NativeBytes;
  }
}

const IPC_PATH = '/__ipc/invoke';

const bridge: BridgeHandler | undefined = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.quillstone;
const native: NativeBytes | undefined = bridge && typeof window !== 'undefined' ? window.__quillstoneNative : undefined;

export const transport: 'bridge' | 'http' = bridge ? 'bridge' : 'http';

// The web process's direct channel to the backend, which the window's own
// main loop does not stand in: each call is numbered and its one reply is
// matched by its number, in whatever order the replies come (the number 0
// is never a call's: it tells that the channel has closed). Where the channel is absent or has closed, calls
// take the message bridge. Dialogs always take the bridge (they need the
// window's main loop anyway).
const CHANNEL_CLOSED = 'the connection to the application was closed';
// The app reads call frames of at most 64 MiB; a text of this many UTF-16
// units is at most 48 MiB of UTF-8. A longer one takes the bridge.
const MAX_DIRECT_TEXT = 16 * 1024 * 1024;
function openDirect(): ((message: { cmd: string; args: unknown }) => Promise<unknown> | null) | undefined {
  const call = native?.call;
  const onReply = native?.onReply;
  if (!native || !call || !onReply) return undefined;
  const pending = new Map<number, { resolve(text: string): void; reject(err: Error): void }>();
  let next = 1;
  let open = true;
  onReply.call(native, (id, error, text) => {
    if (id === 0) {
      open = false;
      for (const p of pending.values()) p.reject(new Error(CHANNEL_CLOSED));
      pending.clear();
      return;
    }
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (error) p.reject(new Error(text));
    else p.resolve(text);
  });
  return (message) => {
    if (!open) return null;
    const text = JSON.stringify(message);
    if (text.length > MAX_DIRECT_TEXT) return null;
    const id = next;
    next = next >= 0xfffffff0 ? 1 : next + 1;
    return new Promise<unknown>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      if (!call.call(native, id, text)) {
        pending.delete(id);
        open = false;
        resolve(bridge!.postMessage(message));
      }
    });
  };
}
const direct = bridge ? openDirect() : undefined;

// Which way a call of the page goes (for the tests).
export function callRoute(cmd: string): 'direct' | 'bridge' | 'http' {
  if (!bridge) return 'http';
  return direct && !cmd.startsWith('plugin:') ? 'direct' : 'bridge';
}

// The window's native read of parts of a file ([offset, length, offset,
// length, ...]), their bytes one after another: the same scope as the
// whole-file read (below the user's home folder, regular files only); an
// offset past the end is refused and a length past it ends at the last byte.
// The bytes can be moved to a worker. Absent where the web process's module
// is (a plain browser): there files are read whole.
export const readFileRanges: ((path: string, ranges: readonly number[]) => FileRange) | undefined = native?.readFileRanges
  ? (path, ranges) => {
      try {
        return native.readFileRanges!(path, ranges);
      } catch (err) {
        throw new CommandError(err instanceof Error ? err.message : String(err));
      }
    }
  : undefined;

// Buffers that the native read with digest filled in place. The JavaScript
// engine lends their memory to native code and refuses to transfer them to a
// worker afterwards.
const lentBuffers = new WeakSet<ArrayBufferLike>();

// Whether the bytes' buffer may be transferred to a worker.
export function isTransferable(bytes: Uint8Array): boolean {
  return !lentBuffers.has(bytes.buffer);
}

// Replaces every Uint8Array in the arguments with a reference: {"$staged":
// token} when the window stages bytes natively, else {"$bytes": index} into
// the framed body's blobs.
function extractBytes(value: unknown, blobs: Uint8Array[]): unknown {
  if (value instanceof Uint8Array) {
    if (native) return { $staged: native.stageBytes(value) };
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
// length (u64 LE) followed by its bytes. One contiguous buffer: WebKit's
// scheme handler cannot read a body made of several Blob parts.
function frame(header: string, blobs: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const head = new TextEncoder().encode(header);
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
  try {
    if (native && cmd === 'plugin:fs|read_file') {
      // {digest: 'md5'} asks for {bytes, md5} where the helper can take the
      // digest in the same pass; the plain bytes come back otherwise.
      if (args.digest === 'md5' && native.readFileWithMd5) {
        const read = native.readFileWithMd5(String(args.path));
        lentBuffers.add(read.bytes.buffer);
        return { bytes: read.bytes, md5: read.md5 } as T;
      }
      // The plain read's array was never lent to native code: it can move.
      return native.readFile(String(args.path)) as T;
    }
    const blobs: Uint8Array[] = [];
    const plain = extractBytes(args, blobs);
    if (bridge && blobs.length === 0 && !cmd.startsWith('plugin:fs|')) {
      const message = { cmd, args: plain };
      const viaDirect = direct && !cmd.startsWith('plugin:') ? direct(message) : null;
      return parseJsonText(await (viaDirect ?? bridge.postMessage(message))) as T;
    }
    return (await readReply(await postInvoke(cmd, plain, blobs))) as T;
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    throw new CommandError(text);
  }
}
