// @ts-check
// The bytes of a PDF that pdf.js's worker reads by ranges, kept as the
// pieces that have arrived instead of in a buffer of the file's whole size.
// pdf.js's own stream for range-loaded files allocates that buffer at
// opening: a 200 MB drawing set costs 200 MB of the web process as soon as
// the allocator hands out memory it has used before, though the first page
// reads a few megabytes of it. This class takes its place in the worker
// (pdfjs/workerPatches.mjs builds it in, with the worker's own Stream and
// MissingDataException) and keeps its methods and their meaning: the same
// bytes at every position, the same MissingDataException for a chunk that has
// not arrived, the same sub-streams.
//
// Every chunk that has arrived is a view of its own bytes: of the range that
// brought it (no copy), or, where the file's progressive pieces do not end on
// a chunk's border, of a small copy that both pieces fill. A read within one
// chunk, or over chunks of one arrival, is a view; a read over chunks of
// several arrivals is a copy of them.
/**
 * @param {typeof import('./worker').WorkerStream} Stream
 * @param {typeof import('./worker').WorkerMissingData} MissingDataException
 */
export function makeChunkedStream(Stream, MissingDataException) {
  return class ChunkedStream extends Stream {
    /** @param {number} length @param {number} chunkSize @param {unknown} manager */
    constructor(length, chunkSize, manager) {
      super(new Uint8Array(0), 0, length, null);
      this.end = length;
      this.fileLength = length;
      this.chunkSize = chunkSize;
      this._loadedChunks = new Set();
      this.numChunks = Math.ceil(length / chunkSize);
      this.manager = manager;
      this.progressiveDataLength = 0;
      this.lastSuccessfulEnsureByteChunk = -1;
      // Chunk number -> its bytes; the chunks filled by two pieces.
      this._chunks = new Map();
      this._partChunks = new Map();
      // The file as one buffer, made only where a caller asks for all of it
      // (every chunk that arrived stays in `_chunks` too).
      this._whole = null;
      // The chunk that getByte read last (each sub-stream keeps its own).
      this._readBase = -1;
      this._readBytes = null;
    }

    // The whole file in one buffer: pdf.js's calls that hand on the whole
    // document (its data, a saved copy) read it here. Made once; later
    // arrivals are written into it too.
    get bytes() {
      if (!this._chunks) return new Uint8Array(0);
      if (!this._whole) {
        const whole = new Uint8Array(this.fileLength);
        for (const [chunk, bytes] of this._chunks) whole.set(bytes, chunk * this.chunkSize);
        this._whole = whole;
      }
      return this._whole;
    }

    set bytes(_) {
      /* the base class's buffer: this class keeps its chunks instead */
    }

    getMissingChunks() {
      const chunks = [];
      for (let chunk = 0, n = this.numChunks; chunk < n; ++chunk) {
        if (!this._loadedChunks.has(chunk)) chunks.push(chunk);
      }
      return chunks;
    }

    get numChunksLoaded() {
      return this._loadedChunks.size;
    }

    get isDataLoaded() {
      return this.numChunksLoaded === this.numChunks;
    }

    // Keeps `data`, the file's bytes from `begin` on.
    /** @param {number} begin @param {Uint8Array} data */
    _keep(begin, data) {
      const chunkSize = this.chunkSize;
      const end = begin + data.byteLength;
      for (let pos = begin; pos < end;) {
        const chunk = Math.floor(pos / chunkSize);
        const chunkBegin = chunk * chunkSize;
        const chunkEnd = Math.min(chunkBegin + chunkSize, this.fileLength);
        const upTo = Math.min(chunkEnd, end);
        const part = data.subarray(pos - begin, upTo - begin);
        const shared = this._partChunks.get(chunk);
        if (shared) {
          // A view that getByte may hold stays right: the copy is filled.
          shared.set(part, pos - chunkBegin);
        } else if (pos === chunkBegin && upTo === chunkEnd) {
          this._chunks.set(chunk, part);
        } else if (!this._loadedChunks.has(chunk)) {
          const own = new Uint8Array(chunkEnd - chunkBegin);
          const had = this._chunks.get(chunk);
          if (had) own.set(had);
          own.set(part, pos - chunkBegin);
          this._partChunks.set(chunk, own);
          this._chunks.set(chunk, own);
        }
        pos = upTo;
      }
      this._whole?.set(data, begin);
    }

    /** @param {number} begin @param {Uint8Array | ArrayBuffer} chunk */
    onReceiveData(begin, chunk) {
      const chunkSize = this.chunkSize;
      if (begin % chunkSize !== 0) {
        throw new Error(`Bad begin offset: ${begin}`);
      }
      const end = begin + chunk.byteLength;
      if (end % chunkSize !== 0 && end !== this.fileLength) {
        throw new Error(`Bad end offset: ${end}`);
      }
      this._keep(begin, ArrayBuffer.isView(chunk) ? chunk : new Uint8Array(chunk));
      const beginChunk = Math.floor(begin / chunkSize);
      const endChunk = Math.floor((end - 1) / chunkSize) + 1;
      for (let curChunk = beginChunk; curChunk < endChunk; ++curChunk) {
        this._loadedChunks.add(curChunk);
      }
    }

    /** @param {Uint8Array | ArrayBuffer} data */
    onReceiveProgressiveData(data) {
      let position = this.progressiveDataLength;
      const beginChunk = Math.floor(position / this.chunkSize);
      this._keep(position, ArrayBuffer.isView(data) ? data : new Uint8Array(data));
      position += data.byteLength;
      this.progressiveDataLength = position;
      const endChunk = position >= this.end ? this.numChunks : Math.floor(position / this.chunkSize);
      for (let curChunk = beginChunk; curChunk < endChunk; ++curChunk) {
        this._loadedChunks.add(curChunk);
      }
    }

    /** @param {number} pos */
    ensureByte(pos) {
      if (pos < this.progressiveDataLength) return;
      const chunk = Math.floor(pos / this.chunkSize);
      if (chunk > this.numChunks) return;
      if (chunk === this.lastSuccessfulEnsureByteChunk) return;
      if (!this._loadedChunks.has(chunk)) {
        throw new MissingDataException(pos, pos + 1);
      }
      this.lastSuccessfulEnsureByteChunk = chunk;
    }

    /** @param {number} begin @param {number} end */
    ensureRange(begin, end) {
      if (begin >= end) return;
      if (end <= this.progressiveDataLength) return;
      const beginChunk = Math.floor(begin / this.chunkSize);
      if (beginChunk > this.numChunks) return;
      const endChunk = Math.min(Math.floor((end - 1) / this.chunkSize) + 1, this.numChunks);
      for (let chunk = beginChunk; chunk < endChunk; ++chunk) {
        if (!this._loadedChunks.has(chunk)) {
          throw new MissingDataException(begin, end);
        }
      }
    }

    /** @param {number} beginChunk */
    nextEmptyChunk(beginChunk) {
      const numChunks = this.numChunks;
      for (let i = 0; i < numChunks; ++i) {
        const chunk = (beginChunk + i) % numChunks;
        if (!this._loadedChunks.has(chunk)) return chunk;
      }
      return null;
    }

    /** @param {number} chunk */
    hasChunk(chunk) {
      return this._loadedChunks.has(chunk);
    }

    // The bytes from `begin` to `end`, all of them arrived.
    /** @param {number} begin @param {number} end @returns {Uint8Array} */
    _range(begin, end) {
      if (end <= begin) return new Uint8Array(0);
      if (this._whole) return this._whole.subarray(begin, end);
      const chunkSize = this.chunkSize;
      const firstChunk = Math.floor(begin / chunkSize);
      const lastChunk = Math.floor((end - 1) / chunkSize);
      const first = this._chunks.get(firstChunk);
      const offset = begin - firstChunk * chunkSize;
      if (firstChunk === lastChunk) return first.subarray(offset, offset + end - begin);
      let oneArrival = true;
      for (let chunk = firstChunk + 1, at = first.byteOffset + chunkSize; chunk <= lastChunk; ++chunk, at += chunkSize) {
        const bytes = this._chunks.get(chunk);
        if (bytes.buffer !== first.buffer || bytes.byteOffset !== at) {
          oneArrival = false;
          break;
        }
      }
      if (oneArrival) return new Uint8Array(first.buffer, first.byteOffset + offset, end - begin);
      const out = new Uint8Array(end - begin);
      for (let chunk = firstChunk, at = 0; chunk <= lastChunk; ++chunk) {
        const bytes = this._chunks.get(chunk);
        const from = chunk === firstChunk ? offset : 0;
        const to = chunk === lastChunk ? end - chunk * chunkSize : bytes.length;
        out.set(bytes.subarray(from, to), at);
        at += to - from;
      }
      return out;
    }

    getByte() {
      const pos = this.pos;
      if (pos >= this.end) return -1;
      if (pos >= this.progressiveDataLength) this.ensureByte(pos);
      let base = this._readBase;
      if (base < 0 || pos < base || pos >= base + this.chunkSize) {
        const chunk = Math.floor(pos / this.chunkSize);
        base = chunk * this.chunkSize;
        this._readBase = base;
        this._readBytes = this._chunks.get(chunk);
      }
      this.pos++;
      return this._readBytes[pos - base];
    }

    /** @param {number} [length] */
    getBytes(length) {
      const pos = this.pos;
      const strEnd = this.end;
      if (!length) {
        if (strEnd > this.progressiveDataLength) this.ensureRange(pos, strEnd);
        return this._range(pos, strEnd);
      }
      let end = pos + length;
      if (end > strEnd) end = strEnd;
      if (end > this.progressiveDataLength) this.ensureRange(pos, end);
      this.pos = end;
      return this._range(pos, end);
    }

    /** @param {number} begin @param {number} end */
    getByteRange(begin, end) {
      if (begin < 0) begin = 0;
      if (end > this.end) end = this.end;
      if (end > this.progressiveDataLength) this.ensureRange(begin, end);
      return this._range(begin, end);
    }

    /** @param {number} start @param {number} length @param {unknown} [dict] */
    makeSubStream(start, length, dict = null) {
      if (length) {
        if (start + length > this.progressiveDataLength) this.ensureRange(start, start + length);
      } else if (start >= this.progressiveDataLength) {
        this.ensureByte(start);
      }
      // A sub-stream reads through this stream's chunks: its prototype.
      /** @type {any} */
      const ChunkedStreamSubstream = function () {};
      ChunkedStreamSubstream.prototype = Object.create(this);
      ChunkedStreamSubstream.prototype.getMissingChunks = function () {
        const chunkSize = this.chunkSize;
        const beginChunk = Math.floor(this.start / chunkSize);
        const endChunk = Math.floor((this.end - 1) / chunkSize) + 1;
        const missingChunks = [];
        for (let chunk = beginChunk; chunk < endChunk; ++chunk) {
          if (!this._loadedChunks.has(chunk)) missingChunks.push(chunk);
        }
        return missingChunks;
      };
      Object.defineProperty(ChunkedStreamSubstream.prototype, 'isDataLoaded', {
        get() {
          if (this.numChunksLoaded === this.numChunks) return true;
          return this.getMissingChunks().length === 0;
        },
        configurable: true,
      });
      /** @type {ChunkedStream} */
      const subStream = new ChunkedStreamSubstream();
      subStream.pos = subStream.start = start;
      subStream.end = start + length || this.end;
      subStream.dict = dict;
      subStream._readBase = -1;
      subStream._readBytes = null;
      return subStream;
    }

    getBaseStreams() {
      return [this];
    }
  };
}
