// The command client: one invoke with three transports, chosen once at start:
// in the window, the direct channel of the web process's module (a private
// socket to the backend) with the message bridge for dialogs and once the
// channel has closed; the message bridge alone without the module; and (for
// the browser tests, where the page is served by `quillstone-headless
// --http`) a framed POST to /__ipc/invoke.
// Bytes never travel as JSON text of numbers: in the window the web
// process's native helpers read files and stage Uint8Array arguments; without
// them Uint8Array values and binary replies go through the framed POST body.
// There is no retry, no time-out and no queue; a failure rejects with a
// CommandError: the backend's text unchanged and the kind of the failure. A command's arguments and reply are typed by its
// name from the contract in ./commands, a plugin call's from the map in ./plugins.
import type { Commands } from './commands';
import type { PluginCalls } from './plugins';
import { MAX_DIRECT_TEXT } from '../limits';
import { parseReplyText } from './replyText';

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
  // A long reply comes as the UTF-8 bytes of its text.
  onReply?(listener: (id: number, error: boolean, text: string | Uint8Array) => void): void;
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

// A call on the message bridge or the direct channel. `errorKind` asks the
// window to put the kind of a failure before its text ("refusal\n…"), as
// these two carry text only; the framed POST sends it in a header.
interface CallMessage {
  cmd: string;
  args: unknown;
  errorKind: true;
}

const bridge: BridgeHandler | undefined = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.quillstone;
// (The heading scan's own page has the native reads without the bridge.)
const native: NativeBytes | undefined = typeof window !== 'undefined' ? window.__quillstoneNative : undefined;

export const transport: 'bridge' | 'http' = bridge ? 'bridge' : 'http';

// The web process's direct channel to the backend, which the window's own
// main loop does not stand in: each call is numbered and its one reply is
// matched by its number, in whatever order the replies come (the number 0
// is never a call's: it tells that the channel has closed). Where the channel is absent or has closed, calls
// take the message bridge. Dialogs always take the bridge (they need the
// window's main loop anyway).
const CHANNEL_CLOSED = 'the connection to the application was closed';
function openDirect(): ((message: CallMessage) => Promise<unknown> | null) | undefined {
  const call = native?.call;
  const onReply = native?.onReply;
  if (!native || !call || !onReply) return undefined;
  const pending = new Map<number, { resolve(reply: string | Uint8Array): void; reject(err: Error): void }>();
  let next = 1;
  let open = true;
  const utf8 = new TextDecoder();
  // A reply's bytes are decoded where it is parsed, not in the task that
  // receives it.
  onReply.call(native, (id, error, reply) => {
    const text = (): string => (typeof reply === 'string' ? reply : utf8.decode(reply));
    if (id === 0) {
      open = false;
      for (const p of pending.values()) p.reject(new Error(CHANNEL_CLOSED));
      pending.clear();
      return;
    }
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (error) p.reject(new Error(text()));
    else p.resolve(reply);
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
        throw new CommandError(err instanceof Error ? err.message : String(err), 'refusal');
      }
    }
  : undefined;

// Buffers that the native read with digest filled in place. The JavaScript
// engine lends their memory to native code and refuses to transfer them to a
// worker afterwards.
const lentBuffers = new WeakSet<ArrayBufferLike>();

// The window's native whole-file read that takes the bytes' MD5 digest
// (lower-case hex) in the same pass; same scope as the plain read. Absent
// without the web process's module, or where it has no such read.
export const readFileWithMd5: ((path: string) => { bytes: Uint8Array; md5: string }) | undefined = native?.readFileWithMd5
  ? (path) => {
      try {
        const read = native.readFileWithMd5!(path);
        lentBuffers.add(read.bytes.buffer);
        return { bytes: read.bytes, md5: read.md5 };
      } catch (err) {
        throw new CommandError(err instanceof Error ? err.message : String(err), 'refusal');
      }
    }
  : undefined;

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

async function readReply(res: Response, unparsed = false): Promise<unknown> {
  const kind = res.headers.get('X-Quillstone-Reply');
  if (kind === 'error') throw new CommandError(await res.text(), errorKindOf(res.headers.get('X-Quillstone-Error-Kind')));
  if (kind === 'binary') return new Uint8Array(await res.arrayBuffer());
  if (kind !== 'json') throw new Error((await res.text()) || `HTTP ${res.status}`);
  const text = await res.text();
  if (unparsed) return text;
  return text.length === 0 ? null : JSON.parse(text);
}

// What kind of failure a call met: its arguments refused, the command's own
// refusal (its text is for the user), the database busy or locked by
// another connection (the same call may succeed later), or a fault of the
// application (an unknown command, an internal error, a lost connection).
export type ErrorKind = 'argument' | 'refusal' | 'busy' | 'internal';
const ERROR_KINDS: readonly string[] = ['argument', 'refusal', 'busy', 'internal'] satisfies ErrorKind[];

function errorKindOf(name: string | null): ErrorKind {
  return name !== null && ERROR_KINDS.includes(name) ? (name as ErrorKind) : 'internal';
}

export class CommandError extends Error {
  override name = 'CommandError';
  constructor(
    message: string,
    readonly kind: ErrorKind = 'internal',
  ) {
    super(message);
  }
}

// The failure of a call on the bridge or the direct channel: "kind\ntext"
// from the window, or a text of the transport itself (the channel closed).
function bridgeError(err: unknown): CommandError {
  const message = err instanceof Error ? err.message : String(err);
  const cut = message.indexOf('\n');
  const kind = cut > 0 ? message.slice(0, cut) : '';
  return ERROR_KINDS.includes(kind) ? new CommandError(message.slice(cut + 1), kind as ErrorKind) : new CommandError(message);
}

type Calls = Commands & PluginCalls;
export type CallName = keyof Calls;
export type CallArgs<C extends CallName> = Calls[C]['args'];
export type CallReply<C extends CallName> = Calls[C]['reply'];
// The arguments may be left out where none is required.
type ArgsParam<C extends CallName> = object extends CallArgs<C> ? [args?: CallArgs<C>] : [args: CallArgs<C>];

// Calls a command or a plugin command; rejects with the backend's text.
export async function invoke<C extends CallName>(cmd: C, ...rest: ArgsParam<C>): Promise<CallReply<C>> {
  return (await call(cmd, rest[0] ?? {}, false)) as CallReply<C>;
}

// A command's JSON reply unparsed: its text, or in the window the UTF-8
// bytes of a long one, for a caller that parses a long reply in pieces.
export async function invokeUnparsed<C extends keyof Commands>(cmd: C, ...rest: ArgsParam<C>): Promise<string | Uint8Array> {
  const reply = await call(cmd, rest[0] ?? {}, true);
  if (typeof reply === 'string' || reply instanceof Uint8Array) return reply;
  return JSON.stringify(reply ?? null);
}

async function call(cmd: string, args: Record<string, unknown>, unparsed: boolean): Promise<unknown> {
  try {
    if (native && cmd === 'plugin:fs|read_file') {
      // The file plugin's read, done by the web process's module in the same
      // scope. Its array was never lent to native code: it can move.
      try {
        return native.readFile(String(args.path));
      } catch (err) {
        throw new CommandError(err instanceof Error ? err.message : String(err), 'refusal');
      }
    }
    const blobs: Uint8Array[] = [];
    const plain = extractBytes(args, blobs);
    if (bridge && blobs.length === 0 && !cmd.startsWith('plugin:fs|')) {
      const message: CallMessage = { cmd, args: plain, errorKind: true };
      const viaDirect = direct && !cmd.startsWith('plugin:') ? direct(message) : null;
      let text: unknown;
      try {
        text = await (viaDirect ?? bridge.postMessage(message));
      } catch (err) {
        throw bridgeError(err);
      }
      return unparsed ? text : parseReplyText(text);
    }
    return await readReply(await postInvoke(cmd, plain, blobs), unparsed);
  } catch (err) {
    if (err instanceof CommandError) throw err;
    const text = err instanceof Error ? err.message : String(err);
    throw new CommandError(text);
  }
}
