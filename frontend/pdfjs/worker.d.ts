// The parts of pdf.js's worker that the changes in this folder use, as the
// worker has them (the changes are built into it and get its own classes).
export interface WorkerDict {
  getRaw(key: string): unknown;
  getKeys(): string[];
  has(key: string): boolean;
}
export interface WorkerRef {
  readonly num: number;
  readonly gen: number;
}
// An object's entry in the cross-reference table: its offset in the file,
// for an object not kept in an object stream.
export interface WorkerXRefEntry {
  offset: number;
  uncompressed?: boolean;
}
export interface WorkerXRef {
  fetchAsync(ref: WorkerRef): Promise<unknown>;
  getEntry(num: number): WorkerXRefEntry | null;
  readonly trailer?: { get?(key: string): unknown } | null;
  // The file's stream; one read by ranges has its range manager.
  readonly stream?: {
    readonly start: number;
    readonly length: number;
    readonly isDataLoaded?: boolean;
    getByteRange(begin: number, end: number): Uint8Array;
    readonly manager?: { requestRanges(ranges: { begin: number; end: number }[]): Promise<void> };
  };
}
export interface WorkerRefCache {
  get(ref: WorkerRef): unknown;
  has(ref: WorkerRef): boolean;
  put(ref: WorkerRef, value: unknown): void;
}
// pdf.js's Stream: a view of bytes with a read position.
export declare class WorkerStream {
  constructor(bytes: Uint8Array, start: number, length: number, dict: unknown);
  get bytes(): Uint8Array;
  set bytes(value: Uint8Array);
  start: number;
  pos: number;
  end: number;
  dict: unknown;
  get length(): number;
  reset(): void;
}
export declare class WorkerMissingData extends Error {
  constructor(begin: number, end: number);
}
// The parts of pdf.js's range manager (ChunkedStreamManager) and of its
// message handler that the batched range requests use.
export interface WorkerMessagePort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: { data?: unknown }) => void): void;
}
export interface WorkerMessageHandler {
  targetName: string;
  comObj?: WorkerMessagePort;
  send(name: string, data: unknown, transfers?: Transferable[]): void;
}
export interface WorkerRangeManager {
  readonly aborted: boolean;
  msgHandler?: WorkerMessageHandler;
  onReceiveData(args: { chunk: Uint8Array; begin: number }): void;
}
