// pdf.js's worker as the app ships it: the package's unminified worker with
// the changes below, minified. Each change names the exact text it replaces,
// which must occur once: a pdfjs-dist whose worker reads otherwise fails the
// build here instead of shipping a worker that lost a change.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
export const pdfjsDir = dirname(require.resolve('pdfjs-dist/package.json'));

// The stream of a file read by ranges keeps the pieces that arrived instead
// of a buffer of the file's size (chunkedStream.mjs).
const chunkedStreamSource = readFileSync(join(here, 'chunkedStream.mjs'), 'utf8').replace(
  'export function makeChunkedStream',
  'function makeChunkedStream',
);

// The range requests of one task sent in one message (rangeBatch.mjs): its
// source is added at the worker's end, the range manager's request asks it
// first.
const rangeBatchSource = readFileSync(join(here, 'rangeBatch.mjs'), 'utf8')
  .replace('export function makeRangeBatches', 'function makeRangeBatches')
  .replaceAll('export const RANGE_', 'const RANGE_');
const added = [`${rangeBatchSource}\nconst sendBatchedRequest = makeRangeBatches();\n`];

const changes = [
  {
    what: 'the range-loaded stream',
    from: 'class ChunkedStream extends Stream {',
    to: 'class ChunkedStreamManager {',
    by: `${chunkedStreamSource}\nconst ChunkedStream = makeChunkedStream(Stream, MissingDataException);\n`,
  },
  {
    what: 'the range requests of a task gathered',
    from: '  sendRequest(begin, end) {\n',
    by: '  sendRequest(begin, end) {\n    const batched = sendBatchedRequest(this, begin, end);\n    if (batched) return batched;\n',
  },
  {
    // A font's cache key hashes its ToUnicode stream's bytes: read them as
    // a range, not through the whole file's buffer.
    what: "the font key's ToUnicode bytes",
    from: 'new Uint8Array(stream.bytes.buffer, stream.start, stream.end - stream.start)',
    by: 'stream.getByteRange(stream.start, stream.end)',
  },
  {
    // Once every byte has arrived the worker reports the file's length.
    what: 'the loaded length',
    from: 'length: stream.bytes.byteLength',
    by: 'length: stream.length',
  },
  {
    // Opening checks the last page: in a page tree whose top node counts as
    // many pages as it has kids and whose last kid is a page, that kid is
    // the last page, found without reading every page before it (each a
    // range read of its own in a file read by ranges).
    what: 'the last page of a flat page tree',
    from: '      for (let last = kids.length - 1; last >= 0; last--) {\n        const lastKid = kids[last];\n        nodesToVisit.push(lastKid);\n        if (currentNode === this.toplevelPagesDict && lastKid instanceof Ref && !pageDictCache.has(lastKid)) {',
    by: `      if (currentNode === this.toplevelPagesDict && currentPageIndex === 0 && kids.length === count && pageIndex === count - 1 && kids.at(-1) instanceof Ref) {
        const lastRef = kids.at(-1);
        const lastObj = await (pageDictCache.get(lastRef) || xref.fetchAsync(lastRef));
        if (lastObj instanceof Dict) {
          let lastType = lastObj.getRaw("Type");
          if (lastType instanceof Ref) {
            lastType = await xref.fetchAsync(lastType);
          }
          if (isName(lastType, "Page") || !lastObj.has("Kids")) {
            return [lastObj, lastRef];
          }
        }
      }
      for (let last = kids.length - 1; last >= 0; last--) {
        const lastKid = kids[last];
        nodesToVisit.push(lastKid);
        // The kids are read ahead only up to the one that holds the page
        // where each kid holds one page or more; a later kid is read when
        // the walk reaches it. Not every page of the document for its first.
        if (currentNode === this.toplevelPagesDict && last <= pageIndex && lastKid instanceof Ref && !pageDictCache.has(lastKid)) {`,
  },
  {
    // The key length of the standard security handler read as the PDF
    // readers that open such files read it (qpdf, Acrobat): revision 2 always
    // uses 40 bits whatever /Length says, and a /Length that is no multiple
    // of 8 or out of range is taken as 128 bits. pdf.js used the written
    // value, found the empty user password wrong and asked for a password
    // that a file with only an owner password has not got.
    what: 'the key length of the standard security handler',
    from: `    if (!Number.isInteger(keyLength) || keyLength < 40 || keyLength % 8 !== 0) {
      throw new FormatError("invalid key length");
    }`,
    by: `    if (algorithm < 5 && (!Number.isInteger(keyLength) || keyLength < 40 || keyLength % 8 !== 0 || keyLength > 128)) {
      keyLength = 128;
    }
    if (algorithm < 4 && dict.get("R") < 3) {
      keyLength = 40;
    }
    if (!Number.isInteger(keyLength) || keyLength < 40 || keyLength % 8 !== 0) {
      throw new FormatError("invalid key length");
    }`,
  },
  {
    // The worker goes on reading a page's text while the page has not yet
    // taken the pieces sent before: what it reads meanwhile is kept and
    // sent as one piece once the page has taken them (or at the page's
    // end). pdf.js would wait instead, a turn of the page's event loop per
    // hundred items, which kept the worker idle for most of a long
    // document's heading scan while the page was busy or the machine loaded.
    what: "the text pieces' wait for the page",
    from: `        enqueueChunk(true);
        Promise.all([promise, sink.ready]).then(function () {`,
    by: `        if (sink.desiredSize > 0) {
          enqueueChunk(true);
        }
        Promise.resolve(promise).then(function () {`,
  },
];

// The worker's source with the changes made; throws when a change's text is
// not found exactly once.
export function patchWorkerSource(source) {
  let out = source;
  for (const change of changes) {
    const at = out.indexOf(change.from);
    if (at < 0 || out.indexOf(change.from, at + 1) >= 0) {
      throw new Error(`pdf.js worker: the text of ${change.what} is not found exactly once`);
    }
    let end = at + change.from.length;
    if (change.to) {
      end = out.indexOf(change.to, at);
      if (end < 0) throw new Error(`pdf.js worker: the end of ${change.what} is not found`);
    }
    out = out.slice(0, at) + change.by + out.slice(end);
  }
  return [out, ...added].join('\n');
}

// The package's worker as it comes.
export function readPackageWorker() {
  return readFileSync(join(pdfjsDir, 'build', 'pdf.worker.mjs'), 'utf8');
}

export function readPatchedWorker() {
  return patchWorkerSource(readPackageWorker());
}
