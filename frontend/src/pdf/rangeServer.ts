// The page's side of the range batches of pdf.js's worker (see
// pdfjs/rangeBatch.mjs): the ranges of a document that its worker asked for
// in one task arrive in one message, are read in one call and go back in one
// message, their bytes in one moved buffer. A worker asks first whether a
// document is served; one that is not (opened from its bytes, or gone) has
// its ranges asked for on pdf.js's own streams. A document opened to be
// served is announced to its worker at once, with bytes of the file read
// ahead, so that the worker needs no ask and no round trip for them.

// The messages' tags (the same as in pdfjs/rangeBatch.mjs).
export const RANGE_ASK = 'quillstoneRangeAsk';
export const RANGE_REPLY = 'quillstoneRangeReply';
export const RANGE_SERVE = 'quillstoneRangeServe';

// Parts of the file read before the worker asked for them: the bytes of
// each from its `begin` on.
export type ReadAhead = readonly { begin: number; bytes: Uint8Array }[];

// The bytes of the ranges [begin, length, ...] one after another, and the
// length of each (the asked one, or more where it was read ahead); throws
// when the file cannot be read.
export type RangeAnswer = (ranges: readonly number[]) => { bytes: Uint8Array; lengths: number[] };

// A worker's port as the page holds it (a Worker, or pdf.js's port of a
// worker in the page's own thread).
export interface WorkerPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
}

interface Ask {
  docId: string;
  id: number;
  ranges?: number[];
  sent?: number;
  lastReply?: [number, number] | null;
}

// A batch as the trace notes it, its times in ms since the epoch: when the
// worker sent the ask (and when its last reply had arrived there and been
// handed on), when the page took it and when the reply went out; how many
// ranges it asked for and how many bytes went back.
export interface TracedBatch {
  sent: number;
  lastReply: [number, number] | null;
  taken: number;
  replied: number;
  ranges: number;
  bytes: number;
}

// The batches served while `on`, for the preview benchmark (through the
// page's handle): where a far page's time goes, trip by trip.
export const rangeTrace: { on: boolean; batches: TracedBatch[] } = { on: false, batches: [] };
const clock = (): number => performance.timeOrigin + performance.now();

const served = new WeakMap<WorkerPort, Map<string, RangeAnswer>>();

const errorMessage = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function listen(port: WorkerPort): Map<string, RangeAnswer> {
  const docs = new Map<string, RangeAnswer>();
  served.set(port, docs);
  port.addEventListener('message', (event: MessageEvent) => {
    const ask = (event.data as Record<string, Ask | undefined> | null)?.[RANGE_ASK];
    if (!ask || typeof ask.docId !== 'string') return;
    const { docId, id } = ask;
    const taken = rangeTrace.on ? clock() : 0;
    const answer = docs.get(docId);
    const reply = (body: object, transfer?: Transferable[]): void =>
      port.postMessage({ [RANGE_REPLY]: { docId, id, ...body } }, transfer);
    if (!Array.isArray(ask.ranges)) {
      reply({ served: answer !== undefined });
      return;
    }
    if (!answer) {
      reply({ error: 'the document is closed' });
      return;
    }
    let read: ReturnType<RangeAnswer>;
    try {
      read = answer(ask.ranges);
    } catch (err) {
      reply({ error: errorMessage(err) });
      return;
    }
    const bytes = read.bytes.byteLength;
    try {
      reply({ bytes: read.bytes, lengths: read.lengths }, [read.bytes.buffer as ArrayBuffer]);
    } catch {
      // A buffer that cannot be moved goes as a copy.
      reply({ bytes: read.bytes.slice(), lengths: read.lengths });
    }
    if (rangeTrace.on) {
      const { sent = 0, lastReply = null } = ask;
      rangeTrace.batches.push({ sent, lastReply, taken, replied: clock(), ranges: ask.ranges.length / 2, bytes });
    }
  });
  return docs;
}

// Serves the ranges of the document `docId` of the worker behind `port`
// until the returned function is called. Called before the worker has
// asked for a range of the document (right after pdf.js sent it the
// document), it announces the document with the parts read `ahead`, whose
// buffers it moves.
export function serveRanges(port: WorkerPort, docId: string, answer: RangeAnswer, ahead: ReadAhead = []): () => void {
  const docs = served.get(port) ?? listen(port);
  docs.set(docId, answer);
  const announce = (copy: boolean): void => {
    const parts = ahead.flatMap(({ begin, bytes }) => [begin, copy ? bytes.slice() : bytes]);
    const moved = copy ? [] : ahead.map(({ bytes }) => bytes.buffer as ArrayBuffer);
    port.postMessage({ [RANGE_SERVE]: { docId, ahead: parts } }, moved);
  };
  try {
    announce(false);
  } catch {
    // Buffers that cannot be moved go as copies.
    announce(true);
  }
  return () => {
    if (docs.get(docId) === answer) docs.delete(docId);
  };
}
