// @ts-check
// The range requests of a file read by ranges, gathered per worker task and
// answered by the page in one message with the bytes of all of them in one
// moved buffer. pdf.js asks for each range on a stream of its own, several
// messages each way per range: a far page of a drawing set asks for the
// page objects of every page before it (hundreds of ranges at once), which
// cost a main-thread task per message, one after another.
//
// pdfjs/workerPatches.mjs builds this into the worker: the range manager's
// `sendRequest(begin, end)` first offers its range here and sends it on its
// own stream only when this returns null. The page says per document
// whether it serves ranges this way (src/pdf/rangeServer.ts): until it has
// answered, and for a document it does not serve, every range goes on its
// own stream as pdf.js sends it.
//
// The messages go over the worker's own port, which pdf.js's handlers share
// (each ignores a message not addressed to it by name):
//   page -> worker  {quillstoneRangeServe: {docId, ahead}}  sent with the
//       document's opening, before the worker can ask for a range: the
//       document is served (no ask needed), and `ahead` [begin, bytes, ...]
//       are parts of the file read ahead (its head and its tail, where
//       opening reads: the header, the trailer and the cross-reference
//       table), handed to the document's range manager with its first
//       request (the head comes on pdf.js's own stream too, a few round
//       trips later)
//   worker -> page  {quillstoneRangeAsk: {docId, id, ranges}}  ranges:
//       [begin, length, ...], or none: whether the document is served
//   page -> worker  {quillstoneRangeReply: {docId, id, served}} or
//       {quillstoneRangeReply: {docId, id, bytes, lengths}}: the bytes of
//       the ranges one after another, each `lengths[i]` long (the asked
//       length, or up to the file's end), or {..., error}: the read failed.
export const RANGE_ASK = 'quillstoneRangeAsk';
export const RANGE_REPLY = 'quillstoneRangeReply';
export const RANGE_SERVE = 'quillstoneRangeServe';

// The documents announced as served whose first request has not come yet,
// per port at most: a document closed before it asked for anything leaves
// its entry, which a later announcement pushes out.
const ANNOUNCED_KEPT = 4;

/** @typedef {import('./worker').WorkerRangeManager} Manager */
/** @typedef {import('./worker').WorkerMessagePort} Port */
/**
 * A range waiting in the current task's batch.
 * @typedef {{ begin: number, end: number, resolve: () => void, reject: (err: unknown) => void }} Item
 */
/**
 * The page's answer to an ask.
 * @typedef {{ id: number, served?: boolean, bytes?: Uint8Array, lengths?: number[], error?: string }} Reply
 */
/**
 * A manager's state: whether its document is served, and its batch.
 * @typedef {{ served: boolean | 'asking', port?: Port, gathered: Item[] }} ManagerState
 */
/**
 * The page's announcement that a document is served, with bytes read ahead.
 * @typedef {{ docId: string, ahead?: unknown[] }} Announcement
 */
/**
 * A port's batches sent and not yet answered, by id, and its announcements.
 * @typedef {{ pending: Map<number, (reply: Reply) => void>, nextId: number, announced: Map<string, Announcement>, lastReply: number[] | null }} Channel
 */

// The time on a clock the page shares (ms since the epoch), which each ask
// carries with the times its port's last reply arrived and was handed on,
// for the page's trace of the batches (src/pdf/rangeServer.ts).
const clock = () => performance.timeOrigin + performance.now();

export function makeRangeBatches() {
  /** @type {WeakMap<Port, Channel>} */
  const channels = new WeakMap();
  // Per range manager: whether its document is served ('asking', true,
  // false) and the ranges gathered in the current task.
  /** @type {WeakMap<Manager, ManagerState>} */
  const managers = new WeakMap();

  // Runs `work` in a task after the current one (a message to itself: not
  // clamped as nested timers are).
  /** @type {MessagePort | null} */
  let taskPort = null;
  /** @type {(() => void)[]} */
  const queue = [];
  /** @param {() => void} work */
  const inNextTask = (work) => {
    if (!taskPort && typeof MessageChannel === 'function') {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        for (const next of queue.splice(0)) next();
      };
      taskPort = channel.port2;
    }
    queue.push(work);
    if (queue.length === 1) {
      if (taskPort) taskPort.postMessage(null);
      else setTimeout(() => queue.splice(0).forEach((next) => next()), 0);
    }
  };

  /**
   * @param {Port} port
   * @returns {Channel}
   */
  function channelOf(port) {
    let channel = channels.get(port);
    if (!channel) {
      /** @type {Channel} */
      const own = { pending: new Map(), nextId: 1, announced: new Map(), lastReply: null };
      channel = own;
      port.addEventListener('message', (event) => {
        const data = /** @type {Record<string, unknown> | null | undefined} */ (event?.data);
        const serve = /** @type {Announcement | undefined} */ (data?.[RANGE_SERVE]);
        if (serve && typeof serve.docId === 'string') {
          own.announced.set(serve.docId, serve);
          for (const docId of own.announced.keys()) {
            if (own.announced.size <= ANNOUNCED_KEPT) break;
            own.announced.delete(docId);
          }
          return;
        }
        const reply = /** @type {Reply | undefined} */ (data?.[RANGE_REPLY]);
        if (!reply) return;
        const entry = own.pending.get(reply.id);
        if (!entry) return;
        own.pending.delete(reply.id);
        const arrived = clock();
        entry(reply);
        own.lastReply = [arrived, clock()];
      });
      channels.set(port, channel);
    }
    return channel;
  }

  /**
   * @param {Manager} manager
   * @param {Port} port
   * @param {number[] | null} ranges
   * @param {(reply: Reply) => void} onReply
   */
  function ask(manager, port, ranges, onReply) {
    const channel = channelOf(port);
    const id = channel.nextId++;
    channel.pending.set(id, onReply);
    const docId = manager.msgHandler?.targetName;
    const times = { sent: clock(), lastReply: channel.lastReply };
    port.postMessage({ [RANGE_ASK]: ranges ? { docId, id, ranges, ...times } : { docId, id, ...times } });
  }

  // The bytes of a batch handed to the manager range by range, as its own
  // requests would hand them; the progress it reports after each one is
  // sent once, after the last.
  /**
   * @param {Manager} manager
   * @param {Item[]} items
   * @param {Reply} reply
   */
  function deliver(manager, items, reply) {
    if (manager.aborted) return;
    if (typeof reply.error === 'string' || !reply.bytes || !Array.isArray(reply.lengths)) {
      const err = new Error(reply.error ?? 'the ranges were not read');
      for (const item of items) item.reject(err);
      return;
    }
    const handler = manager.msgHandler;
    if (!handler) return;
    const { bytes, lengths } = reply;
    const send = handler.send;
    const ownSend = Object.prototype.hasOwnProperty.call(handler, 'send');
    /** @type {unknown} */
    let progress = null;
    /** @type {(name: string, data: unknown, transfers?: Transferable[]) => void} */
    const holdProgress = function (name, data, transfers) {
      if (name === 'DocProgress') progress = data;
      else send.call(handler, name, data, transfers);
    };
    handler.send = holdProgress;
    let at = 0;
    try {
      for (let i = 0; i < items.length; i++) {
        const item = /** @type {Item} */ (items[i]);
        const length = /** @type {number} */ (lengths[i]);
        const chunk = bytes.subarray(at, at + length);
        at += length;
        try {
          if (!manager.aborted) manager.onReceiveData({ chunk, begin: item.begin });
          item.resolve();
        } catch (err) {
          item.reject(err);
        }
      }
    } finally {
      if (ownSend) handler.send = send;
      else delete (/** @type {{ send?: unknown }} */ (handler).send);
    }
    if (progress && !manager.aborted) send.call(handler, 'DocProgress', progress);
  }

  /**
   * @param {Manager} manager
   * @param {ManagerState} state
   */
  function flush(manager, state) {
    const items = state.gathered;
    state.gathered = [];
    if (manager.aborted || items.length === 0) return;
    if (!state.port) return;
    /** @type {number[]} */
    const ranges = [];
    for (const item of items) ranges.push(item.begin, item.end - item.begin);
    ask(manager, state.port, ranges, (reply) => deliver(manager, items, reply));
  }

  // The parts the page read ahead handed to the manager as ranges of its
  // own would hand them; whether they hold `begin`..`end`.
  /**
   * @param {Manager} manager
   * @param {Announcement} announced
   * @param {number} begin
   * @param {number} end
   */
  function takeAhead(manager, announced, begin, end) {
    const ahead = Array.isArray(announced.ahead) ? announced.ahead : [];
    let holds = false;
    for (let i = 0; i + 1 < ahead.length; i += 2) {
      const at = ahead[i];
      const bytes = ahead[i + 1];
      if (typeof at !== 'number' || !(bytes instanceof Uint8Array) || bytes.byteLength === 0) continue;
      try {
        manager.onReceiveData({ chunk: bytes, begin: at });
      } catch {
        continue;
      }
      if (begin >= at && end <= at + bytes.byteLength) holds = true;
    }
    return holds;
  }

  // The range `begin`..`end` of the manager's file, asked for with the
  // others of this task: a promise that settles once its bytes are handed
  // to the manager, or null where it goes on a stream of its own.
  /**
   * @param {Manager} manager
   * @param {number} begin
   * @param {number} end
   * @returns {Promise<void> | null}
   */
  function sendBatchedRequest(manager, begin, end) {
    let state = managers.get(manager);
    if (!state) {
      const port = manager.msgHandler?.comObj;
      if (!port || typeof port.postMessage !== 'function' || typeof port.addEventListener !== 'function') {
        managers.set(manager, { served: false, gathered: [] });
        return null;
      }
      const channel = channelOf(port);
      const docId = manager.msgHandler?.targetName ?? '';
      const announced = channel.announced.get(docId);
      if (!announced) {
        /** @type {ManagerState} */
        const asking = { served: 'asking', port, gathered: [] };
        managers.set(manager, asking);
        ask(manager, port, null, (reply) => {
          asking.served = reply.served === true;
        });
        return null;
      }
      channel.announced.delete(docId);
      state = { served: true, port, gathered: [] };
      managers.set(manager, state);
      if (takeAhead(manager, announced, begin, end)) return Promise.resolve();
    }
    if (state.served !== true) return null;
    const served = state;
    return new Promise((resolve, reject) => {
      served.gathered.push({ begin, end, resolve: () => resolve(), reject });
      if (served.gathered.length === 1) inNextTask(() => flush(manager, served));
    });
  }

  // The port of a document's handler, watched from the document's start
  // on, so that the page's announcement is there by its first request.
  /** @param {Port} port */
  function watchPort(port) {
    if (port && typeof port.addEventListener === 'function') channelOf(port);
  }

  return { sendBatchedRequest, watchPort };
}
