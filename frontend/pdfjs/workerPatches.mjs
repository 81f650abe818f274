// pdf.js's worker as the app ships it: the package's unminified worker with
// the changes below, minified. Each change names the exact text it replaces,
// which must occur once: a pdfjs-dist whose worker reads otherwise fails the
// build here instead of shipping a worker that lost a change.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
export const pdfjsDir = dirname(require.resolve('pdfjs-dist/package.json'));

// A change's own code, kept in a module of this folder (linted and
// type-checked as the front end is): its source with its one exported
// function made a function of the worker, which calls it with its own
// classes.
/** @param {string} file @param {string} name */
function moduleSource(file, name) {
  const source = readFileSync(join(here, file), 'utf8');
  const exported = `export function ${name}(`;
  if (source.split(exported).length !== 2) throw new Error(`pdf.js worker: ${file} does not export ${name} once`);
  return source.replace(exported, `function ${name}(`);
}

// The range requests of one task sent in one message (rangeBatch.mjs): its
// source is added at the worker's end, the range manager's request asks it
// first.
const rangeBatchSource = readFileSync(join(here, 'rangeBatch.mjs'), 'utf8')
  .replace('export function makeRangeBatches', 'function makeRangeBatches')
  .replaceAll('export const RANGE_', 'const RANGE_');
// The worker makes its message handler (and so calls watchRangePort) while
// its module is still being evaluated, before the added code's constants
// exist: the batches are made on first use.
const added = [
  `${rangeBatchSource}
var rangeBatches;
function rangeBatchesMade() {
  return (rangeBatches ??= makeRangeBatches());
}
function watchRangePort(port) {
  rangeBatchesMade().watchPort(port);
}
const sendBatchedRequest = (manager, begin, end) => rangeBatchesMade().sendBatchedRequest(manager, begin, end);
`,
];
const changes = [
  {
    what: 'the range-loaded stream',
    from: 'class ChunkedStream extends Stream {',
    to: 'class ChunkedStreamManager {',
    by: `${moduleSource('chunkedStream.mjs', 'makeChunkedStream')}\nconst ChunkedStream = makeChunkedStream(Stream, MissingDataException);\n`,
  },
  {
    what: 'the range requests of a task gathered',
    from: '  async sendRequest(begin, end) {\n',
    by: '  get aborted() {\n    return this.#abortReason !== null;\n  }\n  async sendRequest(begin, end) {\n    const batched = sendBatchedRequest(this, begin, end);\n    if (batched) return batched;\n',
  },
  {
    // The worker's port is watched from its start on: the page announces a
    // document it serves, with the bytes it read ahead, before the worker
    // asks for a range (rangeBatch.mjs).
    what: "the worker's port watched",
    from: '  static setup(handler, port) {\n',
    by: '  static setup(handler, port) {\n    watchRangePort(port);\n',
  },
  {
    // The batched range requests answer over the message handler's port,
    // named by the document it serves: both are private fields of pdf.js's
    // message handler, read here through getters of their own.
    what: "the message handler's port and peer",
    from: '  constructor(sourceName, targetName, comObj) {\n',
    by: '  get comObj() {\n    return this.#comObj;\n  }\n  get targetName() {\n    return this.#targetName;\n  }\n  constructor(sourceName, targetName, comObj) {\n',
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
    // Opening checks the last page: in a flat page tree it is found without
    // reading every page before it (pageTree.mjs); the kids are read ahead
    // only up to the one that holds the page asked for.
    what: 'the last page of a flat page tree',
    from: '      for (let last = kids.length - 1; last >= 0; last--) {\n        const lastKid = kids[last];\n        nodesToVisit.push(lastKid);\n        if (currentNode === this.toplevelPagesDict && lastKid instanceof Ref && !pageDictCache.has(lastKid)) {',
    by: `      const flatLast = currentNode === this.toplevelPagesDict && currentPageIndex === 0 ? await lastPageOfFlatTree(kids, count, pageIndex, xref, pageDictCache) : null;
      if (flatLast) {
        return flatLast;
      }
      const flatFar = currentNode === this.toplevelPagesDict && currentPageIndex === 0 ? await farPageOfFlatTree(kids, count, pageIndex, xref, pagesRef, { pageDictCache, pageKidsCountCache, pageIndexCache }) : null;
      if (flatFar) {
        return flatFar;
      }
      for (let last = kids.length - 1; last >= 0; last--) {
        const lastKid = kids[last];
        nodesToVisit.push(lastKid);
        if (currentNode === this.toplevelPagesDict && last <= pageIndex && lastKid instanceof Ref && !pageDictCache.has(lastKid)) {`,
    // A far page of a file read by ranges: the kids up to it asked for at
    // once, and those before it known as pages from their bytes where they
    // show it (pageKids.mjs).
    module: `${moduleSource('pageTree.mjs', 'makeLastPageOfFlatTree')}\n${moduleSource('pageKids.mjs', 'makeFarPageOfFlatTree')}`,
    binding:
      'const lastPageOfFlatTree = makeLastPageOfFlatTree(Dict, Ref, isName);\nconst farPageOfFlatTree = makeFarPageOfFlatTree(Dict, Ref, isName);',
  },
  {
    // The key length of the standard security handler read as qpdf and
    // Acrobat read it (securityKeyLength.mjs).
    what: 'the key length of the standard security handler',
    from: `    if (!Number.isInteger(keyLength) || keyLength < 40 || keyLength % 8 !== 0) {
      throw new FormatError("invalid key length");
    }`,
    by: `    keyLength = standardKeyLength(keyLength, algorithm, dict.get("R"));
    if (!Number.isInteger(keyLength) || keyLength < 40 || keyLength % 8 !== 0) {
      throw new FormatError("invalid key length");
    }`,
    module: moduleSource('securityKeyLength.mjs', 'standardKeyLength'),
  },
  {
    // A page's text lines read in the worker (pageLines.ts, added to the
    // worker by readPatchedWorker): the page takes in its lines, not items;
    // and the heading scan's request, answered with the page's heading.
    what: 'the page lines request',
    from: 'handler.on("GetTextContent", function ({',
    by: `handler.on(quillstonePageLines.PAGE_LINES_ACTION, quillstonePageLines.pageLinesHandler({ get pdfManager() { return pdfManager; }, handler, WorkerTask, startWorkerTask, finishWorkerTask }));
    handler.on(quillstonePageLines.PAGE_HEADING_ACTION, quillstonePageLines.pageHeadingHandler({ get pdfManager() { return pdfManager; }, handler, WorkerTask, startWorkerTask, finishWorkerTask }));
    handler.on("GetTextContent", function ({`,
  },
  {
    // The document's information tells the page that this worker answers
    // the page-lines and page-heading requests (pdf.js's own worker would
    // not answer at all).
    what: 'the page lines answered',
    from: '        fingerprints,\n        htmlForXfa\n      };',
    by: '        fingerprints,\n        htmlForXfa,\n        [quillstonePageLines.PAGE_LINES_ACTION]: true,\n        [quillstonePageLines.PAGE_HEADING_ACTION]: true\n      };',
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
/** @param {string} source */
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
  // The changes' own functions, at the worker's top level (declared after
  // the classes they are given, called only once the worker runs).
  for (const change of changes) {
    if (change.module) out += `\n${change.module}\n${change.binding ?? ''}\n`;
  }
  return [out, ...added].join('\n');
}

// The package's worker as it comes.
export function readPackageWorker() {
  return readFileSync(join(pdfjsDir, 'build', 'pdf.worker.mjs'), 'utf8');
}

// The page-lines module with the line code it imports, as one script that
// defines `quillstonePageLines`.
export async function bundlePageLines() {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: here,
    publicDir: false,
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: join(here, 'pageLines.ts'), formats: ['iife'], name: 'quillstonePageLines' },
    },
  });
  // Not watching, the build answers its output (one, for one format).
  const [first] = /** @type {{ output: { code: string }[] }[]} */ (Array.isArray(out) ? out : [out]);
  return first.output[0].code;
}

export async function readPatchedWorker() {
  return `${patchWorkerSource(readPackageWorker())}\n${await bundlePageLines()}`;
}
