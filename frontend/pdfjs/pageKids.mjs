// @ts-check
// A far page of a file read by ranges. pdf.js walks the page tree's kids up
// to it, fetching each page before it on its own: in a file read by ranges
// each of those fetches first fails for want of its bytes, asks for them and
// is parsed again once they are there (for page 400 of a drawing set, 400
// failed parses and 400 requests), and then the walk parses every page
// dictionary before it, each only to learn that it is a page. Here, in the
// top node of the tree, the bytes of the kids up to the page asked for are
// asked for at once, from the offsets of the cross-reference table, and
// each kid before that page is known to be a page from its bytes where they
// show it for certain: an object `N G obj << ... endobj` within its span (up
// to the next object's offset) with no /Kids key, which is what makes pdf.js
// count it as one page. The page asked for is then that kid, fetched as
// pdf.js fetches it. Where any kid before it is not shown so (a node, a kid
// in an object stream, a name written with # escapes, a repeated kid, an
// object past the span), the walk goes on as pdf.js's own, its bytes there.
// pdf.js's worker builds this in (workerPatches.mjs) with its own Dict, Ref
// and isName.

/** @typedef {import('./worker').WorkerDict} WorkerDict */
/** @typedef {import('./worker').WorkerRef} WorkerRef */
/** @typedef {import('./worker').WorkerXRef} WorkerXRef */

// The span of a kid read and looked at: the page reads an object's first
// unit and the next (src/pdf/pdfjs.ts, PDF_OBJECT_READ); a page dictionary
// runs on past them only in rare files, which the walk then reads.
const KID_SPAN = 8192;
// A table of more objects than this is not sorted for the spans.
const OFFSETS_KEPT = 1 << 20;
// The page's objects read ahead: at most this many, each up to this size
// (pdf.js reads a larger image when it draws it).
const OBJECTS_AHEAD = 64;
const OBJECT_AHEAD = 16 << 20;
// The kinds of resources pdf.js loads before it draws a page.
const RESOURCE_KINDS = ['ExtGState', 'ColorSpace', 'Pattern', 'Shading', 'XObject', 'Font'];

/**
 * @param {new (...args: never[]) => WorkerDict} Dict
 * @param {new (...args: never[]) => WorkerRef} Ref
 * @param {(value: unknown, name: string) => boolean} isName
 */
export function makeFarPageOfFlatTree(Dict, Ref, isName) {
  // Per table: the offsets of the objects not in object streams, sorted.
  /** @type {WeakMap<WorkerXRef, Float64Array | null>} */
  const sortedOffsets = new WeakMap();
  /** @param {WorkerXRef} xref */
  const offsetsOf = (xref) => {
    if (sortedOffsets.has(xref)) return sortedOffsets.get(xref) ?? null;
    /** @type {unknown} */
    let declared;
    try {
      declared = xref.trailer?.get?.('Size');
    } catch {
      // (An indirect size not at hand: no spans.)
    }
    const size = typeof declared === 'number' && Number.isInteger(declared) ? declared : 0;
    /** @type {Float64Array | null} */
    let offsets = null;
    if (size > 0 && size <= OFFSETS_KEPT) {
      const found = [];
      for (let num = 1; num < size; num++) {
        const entry = xref.getEntry(num);
        if (entry?.uncompressed && Number.isInteger(entry.offset)) found.push(entry.offset);
      }
      offsets = Float64Array.from(found).sort();
    }
    sortedOffsets.set(xref, offsets);
    return offsets;
  };
  // The first offset in `offsets` above `at`, or Infinity.
  /** @param {Float64Array} offsets @param {number} at */
  const nextAfter = (offsets, at) => {
    let lo = 0;
    let hi = offsets.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (/** @type {number} */ (offsets[mid]) <= at) lo = mid + 1;
      else hi = mid;
    }
    return lo < offsets.length ? /** @type {number} */ (offsets[lo]) : Infinity;
  };
  // Per top node's kids: how many from the first on are known as pages,
  // and their references.
  /** @type {WeakMap<unknown[], { count: number, keys: Set<number> }>} */
  const knownKids = new WeakMap();
  const latin1 = new TextDecoder('latin1');
  const header = /^\s*(\d+)\s+(\d+)\s+obj\s*<</;

  /**
   * Whether the bytes show the object `ref` as a dictionary without /Kids.
   * @param {Uint8Array} bytes @param {WorkerRef} ref
   */
  const showsPage = (bytes, ref) => {
    const text = latin1.decode(bytes);
    const head = header.exec(text);
    if (!head || Number(head[1]) !== ref.num || Number(head[2]) !== ref.gen) return false;
    const end = text.indexOf('endobj', head[0].length);
    if (end < 0) return false;
    const body = text.slice(head[0].length, end);
    return !body.includes('/Kids') && !body.includes('#') && !body.includes('stream');
  };

  // The objects the page's drawing reads first asked for while the page
  // goes to the caller, each up to the next object's offset: its content
  // streams and the entries of its resources (its images, fonts, graphics
  // states, ...), which pdf.js would ask for a round trip or two later.
  /**
   * @param {WorkerDict} page
   * @param {WorkerXRef} xref
   * @param {Float64Array} offsets
   */
  const readPageObjects = (page, xref, offsets) => {
    const stream = xref.stream;
    const manager = stream?.manager;
    if (!stream || !manager) return;
    /** @type {{ begin: number, end: number }[]} */
    const spans = [];
    /** @param {unknown} value */
    const add = (value) => {
      if (!(value instanceof Ref) || spans.length >= OBJECTS_AHEAD) return;
      const entry = xref.getEntry(value.num);
      if (!entry?.uncompressed || !Number.isInteger(entry.offset)) return;
      const next = nextAfter(offsets, entry.offset);
      const begin = stream.start + entry.offset;
      const end = Math.min(
        stream.start + (next === Infinity ? stream.length : next),
        begin + OBJECT_AHEAD,
        stream.start + stream.length,
      );
      if (begin < end) spans.push({ begin, end });
    };
    const contents = page.getRaw('Contents');
    if (Array.isArray(contents)) contents.forEach(add);
    else add(contents);
    const resources = page.getRaw('Resources');
    add(resources);
    if (resources instanceof Dict) {
      for (const key of RESOURCE_KINDS) {
        const kind = resources.getRaw(key);
        add(kind);
        if (kind instanceof Dict) for (const name of kind.getKeys()) add(kind.getRaw(name));
      }
    }
    if (spans.length > 0) manager.requestRanges(spans).catch(() => {});
  };

  /**
   * The page asked for and its reference, or null where the walk finds it
   * (its bytes then read).
   * @param {unknown[]} kids the top node's kids
   * @param {unknown} count the top node's page count
   * @param {number} pageIndex the page asked for
   * @param {WorkerXRef} xref
   * @param {unknown} pagesRef the top node's reference
   * @param {{ pageDictCache: import('./worker').WorkerRefCache, pageKidsCountCache: import('./worker').WorkerRefCache, pageIndexCache: import('./worker').WorkerRefCache }} caches
   * @returns {Promise<[WorkerDict, WorkerRef] | null>}
   */
  return async function farPageOfFlatTree(kids, count, pageIndex, xref, pagesRef, caches) {
    const stream = xref.stream;
    const manager = stream?.manager;
    if (!stream || !manager || typeof manager.requestRanges !== 'function' || stream.isDataLoaded) return null;
    if (pageIndex < 1 || pageIndex >= kids.length) return null;
    if (Number.isInteger(count) && /** @type {number} */ (count) >= 0 && /** @type {number} */ (count) <= pageIndex) return null;
    const offsets = offsetsOf(xref);
    const fileEnd = stream.start + stream.length;
    // The kids an earlier call knew as pages, each once, and the new ones
    // up to the page asked for with the span of each to read and look at.
    let known = knownKids.get(kids);
    if (!known) knownKids.set(kids, (known = { count: 0, keys: new Set() }));
    // (A page before those known is known itself: its own fetch is all.)
    const from = pageIndex < known.count ? pageIndex + 1 : known.count;
    /** @type {{ begin: number, end: number }[]} */
    const spans = [];
    /** @type {Set<number>} */
    const keys = new Set();
    const keyOf = (/** @type {WorkerRef} */ ref) => ref.num * 65536 + ref.gen;
    const top = pagesRef instanceof Ref ? keyOf(pagesRef) : -1;
    for (let i = from; i <= pageIndex; i++) {
      const kid = kids[i];
      if (!(kid instanceof Ref)) return null;
      const key = keyOf(kid);
      if (key === top || keys.has(key) || known.keys.has(key)) return null;
      keys.add(key);
      const entry = xref.getEntry(kid.num);
      const begin = entry?.uncompressed && Number.isInteger(entry.offset) ? stream.start + entry.offset : -1;
      if (begin < stream.start || begin >= fileEnd) return null;
      const next = offsets ? nextAfter(offsets, begin - stream.start) + stream.start : begin + 1;
      spans.push({ begin, end: Math.min(next, begin + KID_SPAN, fileEnd) });
    }
    try {
      if (spans.length > 0) await manager.requestRanges(spans);
    } catch {
      // The walk asks for what it still lacks, and meets the failure there.
      return null;
    }
    if (!offsets) return null;
    for (let i = from; i < pageIndex; i++) {
      const span = /** @type {{ begin: number, end: number }} */ (spans[i - from]);
      if (!showsPage(stream.getByteRange(span.begin, span.end), /** @type {WorkerRef} */ (kids[i]))) return null;
    }
    const ref = /** @type {WorkerRef} */ (kids[pageIndex]);
    const obj = await (caches.pageDictCache.get(ref) || xref.fetchAsync(ref));
    if (!(obj instanceof Dict)) return null;
    let type = obj.getRaw('Type');
    if (type instanceof Ref) type = await xref.fetchAsync(type);
    if (!isName(type, 'Page') && obj.has('Kids')) return null;
    readPageObjects(obj, xref, offsets);
    // The kids now known as pages, noted as the walk would have noted them.
    if (known.count === from) {
      for (const key of keys) known.keys.add(key);
      known.count = pageIndex + 1;
    }
    const { pageKidsCountCache, pageIndexCache } = caches;
    for (let i = from; i <= pageIndex; i++) {
      const kid = /** @type {WorkerRef} */ (kids[i]);
      if (!pageKidsCountCache.has(kid)) pageKidsCountCache.put(kid, 1);
      if (!pageIndexCache.has(kid)) pageIndexCache.put(kid, i);
    }
    return [obj, ref];
  };
}
