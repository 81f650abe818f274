// pdf.js's worker as the app ships it (pdfjs/workerPatches.mjs): the stream
// of a file read by ranges that keeps only the pieces that arrived, and the
// opening that reads neither a buffer of the file's size nor every page.
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeChunkedStream } from '../pdfjs/chunkedStream.mjs';
import { patchWorkerSource, pdfjsDir, readPackageWorker, readPatchedWorker } from '../pdfjs/workerPatches.mjs';
import { RANGE_ASK, RANGE_REPLY, RANGE_SERVE } from '../pdfjs/rangeBatch.mjs';
import {
  RANGE_ASK as PAGE_ASK,
  RANGE_REPLY as PAGE_REPLY,
  RANGE_SERVE as PAGE_SERVE,
  serveRanges,
  type ReadAhead,
} from '../src/pdf/rangeServer';
import { PAGE_HEADING_ACTION } from '../pdfjs/pageLines';
import {
  compileRules,
  defaultHeadingRules,
  detectWithCompiled,
  type HeadingCandidate,
  type HeadingRuleSet,
} from '../src/chapters/headings';
import { readPageHeading, readPageLines } from '../src/chapters/pdfReading';
import { makePdf, type Run } from './support/pdfFixtures';

// The base classes as the worker has them, as far as the stream uses them
// (the buffer set by assignment, as the worker sets it).
class Stream {
  declare bytes: Uint8Array;
  start: number;
  pos: number;
  end: number;
  dict: unknown;
  constructor(bytes: Uint8Array, start: number, length: number, dict: unknown) {
    this.bytes = bytes;
    this.start = start || 0;
    this.pos = this.start;
    this.end = start + length || this.bytes.length;
    this.dict = dict;
  }
  get length(): number {
    return this.end - this.start;
  }
  reset(): void {
    this.pos = this.start;
  }
}
class MissingDataException extends Error {
  constructor(
    readonly begin: number,
    readonly end: number,
  ) {
    super(`Missing data [${begin}, ${end})`);
  }
}
const ChunkedStream = makeChunkedStream(Stream, MissingDataException);

// Bytes that differ from one position to the next.
function fileBytes(length: number): Uint8Array {
  const out = new Uint8Array(length);
  let x = 12345;
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

// The same bytes (compared at once: a large array compared element by
// element is slow).
const same = (a: Uint8Array, b: Uint8Array): boolean =>
  Buffer.from(a.buffer, a.byteOffset, a.length).equals(Buffer.from(b.buffer, b.byteOffset, b.length));

describe('the stream of a file read by ranges', () => {
  const unit = 4096;
  const file = fileBytes(10 * unit + 1234);
  const piece = (begin: number, length: number) => file.slice(begin, begin + length);

  // Every read either gives the file's bytes or reports the missing data,
  // as the chunks that have arrived and the progressive length say.
  function expectReads(stream: any, chunks: Set<number>, progressive: number): void {
    const arrived = (b: number, e: number) => {
      if (e <= progressive) return true;
      for (let c = Math.floor(b / unit); c <= Math.floor((e - 1) / unit); c++) if (!chunks.has(c)) return false;
      return true;
    };
    const ranges: [number, number][] = [];
    for (let border = 0; border <= file.length; border += unit) {
      for (const [b, e] of [
        [border - 1, border + 1],
        [border, border + unit],
        [border - 5, border + 2 * unit + 7],
      ]) {
        ranges.push([Math.max(0, b), Math.min(file.length, e)]);
      }
    }
    let x = 7;
    for (let i = 0; i < 200; i++) {
      x = (x * 69069 + 1) >>> 0;
      const b = x % file.length;
      ranges.push([b, Math.min(file.length, b + 1 + ((x >>> 8) % (3 * unit)))]);
    }
    for (const [b, e] of ranges) {
      if (e <= b) continue;
      if (arrived(b, e)) {
        const want = file.subarray(b, e);
        expect(same(stream.getByteRange(b, e), want), `[${b}, ${e})`).toBe(true);
        const sub = stream.makeSubStream(b, e - b);
        expect(same(sub.getBytes(), want), `sub-stream [${b}, ${e})`).toBe(true);
        sub.reset();
        const one = new Uint8Array(e - b);
        for (let i = 0; i < one.length; i++) one[i] = sub.getByte();
        expect(same(one, want) && sub.getByte() === -1, `byte by byte [${b}, ${e})`).toBe(true);
      } else {
        expect(() => stream.getByteRange(b, e), `[${b}, ${e}) is missing`).toThrow(MissingDataException);
      }
    }
  }

  it('gives the bytes of ranges and progressive pieces that do not end on a chunk border, whatever their order', () => {
    const stream = new ChunkedStream(file.length, unit, null);
    const chunks = new Set<number>();
    expectReads(stream, chunks, 0);
    // The first read (not on a border), two ranges, and the file's short end.
    stream.onReceiveProgressiveData(piece(0, 5000));
    chunks.add(0);
    expectReads(stream, chunks, 5000);
    stream.onReceiveData(3 * unit, piece(3 * unit, 2 * unit));
    chunks.add(3).add(4);
    stream.onReceiveData(10 * unit, piece(10 * unit, 1234).buffer);
    chunks.add(10);
    expectReads(stream, chunks, 5000);
    // Progressive pieces that fill a chunk in two parts and run over chunks
    // that have arrived as ranges.
    stream.onReceiveProgressiveData(piece(5000, 3000));
    expectReads(stream, chunks, 8000);
    stream.onReceiveProgressiveData(piece(8000, 9000));
    chunks.add(1).add(2);
    expectReads(stream, chunks, 17000);
    // No buffer of the file's size was made for any of these reads.
    expect(stream._whole).toBeNull();
    // The rest as ranges: then the whole file, also as one buffer.
    stream.onReceiveData(4 * unit, piece(4 * unit, 6 * unit));
    for (let c = 0; c <= 10; c++) chunks.add(c);
    expectReads(stream, chunks, 17000);
    expect(stream.isDataLoaded).toBe(true);
    expect(same(stream.bytes, file)).toBe(true);
  });

  it('keeps the whole-file buffer right for data that arrives after it was made', () => {
    const stream = new ChunkedStream(file.length, unit, null);
    stream.onReceiveData(0, piece(0, unit));
    expect(stream.bytes.subarray(0, unit)).toEqual(file.subarray(0, unit));
    stream.onReceiveData(5 * unit, piece(5 * unit, unit));
    expect(stream.bytes.subarray(5 * unit, 6 * unit)).toEqual(file.subarray(5 * unit, 6 * unit));
    expect(stream.getByteRange(5 * unit + 10, 5 * unit + 20)).toEqual(file.subarray(5 * unit + 10, 5 * unit + 20));
    // Reads of every kind go on as before the buffer was made.
    expectReads(stream, new Set([0, 5]), 0);
  });

  it.each([
    ['a range that does not start on a chunk border', 100, unit, 'Bad begin offset: 100'],
    ['a range that ends inside a chunk before the end', 0, 100, 'Bad end offset: 100'],
  ])('refuses %s', (_, begin, length, text) => {
    const stream = new ChunkedStream(file.length, unit, null);
    expect(() => stream.onReceiveData(begin, piece(begin, length))).toThrow(text);
  });
});

describe("the worker's changes", () => {
  it('are made once each to the package worker', async () => {
    const source = await readPatchedWorker();
    expect(source).toContain('const ChunkedStream = makeChunkedStream(Stream, MissingDataException);');
    expect(source).not.toContain('super(new Uint8Array(length), 0, length, null)');
    expect(source).toContain('const batched = sendBatchedRequest(this, begin, end);');
    // The worker and the page tag the range batches alike.
    expect([RANGE_ASK, RANGE_REPLY, RANGE_SERVE]).toEqual([PAGE_ASK, PAGE_REPLY, PAGE_SERVE]);
  });

  it.each([
    ['missing', (s: string) => s.replace('length: stream.bytes.byteLength', 'length: stream.bytes.length')],
    ['there twice', (s: string) => s + '\nlength: stream.bytes.byteLength'],
  ])('fail the build when a text to change is %s', (_, edit) => {
    const source = readPackageWorker();
    expect(() => patchWorkerSource(edit(source))).toThrow(
      'pdf.js worker: the text of the loaded length is not found exactly once',
    );
  });
});

// The objects, numbered from 1 in order (the first the catalog), written
// as a PDF with its cross-reference table.
function writePdf(objects: string[]): Uint8Array {
  let out = '%PDF-1.7\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  out += offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}

// A PDF of `pages` pages, each showing "Page N", with filler between the
// pages' objects so that each lies in a range of its own, in one of three
// page trees: one node over all pages; two nodes under the top one; one node
// whose count claims three pages more than it has (a damaged file).
type Shape = 'flat' | 'nested' | 'overcounted';
function treePdf(shape: Shape, pages: number): Uint8Array {
  const objects: string[] = ['<< /Type /Catalog /Pages 2 0 R >>', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const add = (body: string): number => objects.push(body);
  const middle = shape === 'nested' ? [add(''), add('')] : [];
  const half = Math.ceil(pages / 2);
  const leaves: number[] = [];
  const filler = 'x'.repeat(20000);
  for (let i = 0; i < pages; i++) {
    const text = `BT /F1 24 Tf 72 720 Td (Page ${i + 1}) Tj ET`;
    const content = add(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
    add(`<< /Length ${filler.length} >>\nstream\n${filler}\nendstream`);
    const parent = shape === 'nested' ? middle[i < half ? 0 : 1] : 2;
    leaves.push(
      add(
        `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  const refs = (ns: number[]) => ns.map((n) => `${n} 0 R`).join(' ');
  if (shape === 'nested') {
    objects[middle[0] - 1] = `<< /Type /Pages /Parent 2 0 R /Kids [${refs(leaves.slice(0, half))}] /Count ${half} >>`;
    objects[middle[1] - 1] = `<< /Type /Pages /Parent 2 0 R /Kids [${refs(leaves.slice(half))}] /Count ${pages - half} >>`;
    objects[1] = `<< /Type /Pages /Kids [${refs(middle)}] /Count ${pages} >>`;
  } else {
    objects[1] = `<< /Type /Pages /Kids [${refs(leaves)}] /Count ${shape === 'overcounted' ? pages + 3 : pages} >>`;
  }
  return writePdf(objects);
}

// A PDF whose top page-tree node has these kids, its count the number of
// kids: pages, nodes of two pages, nodes of no page, either written with a
// # escape in their /Kids key (pdf.js reads it as /Kids), and the kid before
// written again. Each page shows "Page N" in the tree's
// order and an image, with filler between the pages' objects.
type Kid = 'page' | 'node of two' | 'empty node' | 'escaped node of two' | 'escaped empty node' | 'repeated';
function kidsPdf(kids: Kid[]): Uint8Array {
  const objects: string[] = ['<< /Type /Catalog /Pages 2 0 R >>', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const add = (body: string): number => objects.push(body);
  const filler = 'x'.repeat(20000);
  let shown = 0;
  const pixels = 'x'.repeat(64 * 64 * 3);
  const page = (parent: number): number => {
    const text = `BT /F1 24 Tf 72 720 Td (Page ${++shown}) Tj ET q 64 0 0 64 72 600 cm /Im1 Do Q`;
    const content = add(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
    add(`<< /Length ${filler.length} >>\nstream\n${filler}\nendstream`);
    const image = add(
      `<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length ${pixels.length} >>\nstream\n${pixels}\nendstream`,
    );
    return add(
      `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 ${image} 0 R >> >> /Contents ${content} 0 R >>`,
    );
  };
  const node = (pages: number, key: string): number => {
    const at = add('');
    const leaves = Array.from({ length: pages }, () => page(at));
    objects[at - 1] = `<< /Type /Pages /Parent 2 0 R ${key} [${leaves.map((n) => `${n} 0 R`).join(' ')}] /Count ${pages} >>`;
    return at;
  };
  const top: number[] = [];
  for (const kid of kids) {
    if (kid === 'page') top.push(page(2));
    else if (kid === 'node of two') top.push(node(2, '/Kids'));
    else if (kid === 'empty node') top.push(node(0, '/Kids'));
    else if (kid === 'escaped node of two') top.push(node(2, '/K#69ds'));
    else if (kid === 'escaped empty node') top.push(node(0, '/Ki#64s'));
    else top.push(top.at(-1)!);
  }
  objects[1] = `<< /Type /Pages /Kids [${top.map((n) => `${n} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  return writePdf(objects);
}

// pdf.js as the window runs it: the package's modern build with the
// changed worker.
type PdfJs = typeof import('pdfjs-dist');
async function loadChangedPdfjs(dir: string): Promise<PdfJs> {
  writeFileSync(join(dir, 'pdf.worker.mjs'), await readPatchedWorker());
  const pdfjs = (await import(join(pdfjsDir, 'build', 'pdf.mjs'))) as PdfJs;
  pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(join(dir, 'pdf.worker.mjs')).href;
  return pdfjs;
}

// Watches the byte arrays that code of this thread makes (pdf.js's worker
// runs in it in Node) through the global constructors: `largest` is the
// size of the largest made since.
function watchByteArrays(): { largest: () => number; stop: () => void } {
  const saved = { Uint8Array: globalThis.Uint8Array, ArrayBuffer: globalThis.ArrayBuffer };
  let largest = 0;
  const watch = <C extends new (...args: never[]) => object>(type: C): C =>
    new Proxy(type, {
      construct(target, args: unknown[], newTarget) {
        const [first] = args;
        const made =
          typeof first === 'number'
            ? first
            : first instanceof saved.ArrayBuffer || first instanceof SharedArrayBuffer
              ? 0
              : ((first as { length?: number } | undefined)?.length ?? 0);
        largest = Math.max(largest, made);
        return Reflect.construct(target, args, newTarget === proxies[target.name as keyof typeof proxies] ? target : newTarget);
      },
    });
  const proxies = { Uint8Array: watch(saved.Uint8Array), ArrayBuffer: watch(saved.ArrayBuffer) };
  Object.assign(globalThis, proxies);
  return { largest: () => largest, stop: () => void Object.assign(globalThis, saved) };
}

describe('the worker opening a file by ranges', () => {
  let pdfjs: PdfJs;
  let dir: string;
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qs-worker-'));
    pdfjs = await loadChangedPdfjs(dir);
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const options = { verbosity: 0, disableAutoFetch: true, disableStream: true, rangeChunkSize: 4096 };
  const texts = async (doc: Awaited<ReturnType<PdfJs['getDocument']>['promise']>) => {
    const out: string[] = [];
    for (let i = 1; i <= doc.numPages; i++) {
      const content = await (await doc.getPage(i)).getTextContent();
      out.push(content.items.map((t) => ('str' in t ? t.str : '')).join(''));
    }
    return out;
  };

  it.each<[Shape, number]>([
    ['flat', 30],
    ['nested', 30],
    ['overcounted', 30],
  ])('reads the pages of a %s page tree as from the whole bytes', async (shape, pages) => {
    const bytes = treePdf(shape, pages);
    const asked: number[][] = [];
    let opened = false;
    class Ranges extends pdfjs.PDFDataRangeTransport {
      override requestDataRange(begin: number, end: number): void {
        if (!opened) asked.push([begin, end]);
        setTimeout(() => this.onDataRange(begin, bytes.slice(begin, end)), 0);
      }
    }
    const byRanges = await pdfjs.getDocument({ range: new Ranges(bytes.length, bytes.slice(0, 1024)), ...options }).promise;
    opened = true;
    const whole = await pdfjs.getDocument({ data: bytes.slice(), ...options }).promise;
    const expected = Array.from({ length: pages }, (_, i) => `Page ${i + 1}`);
    expect(await texts(byRanges)).toEqual(expected);
    expect(await texts(whole)).toEqual(expected);
    if (shape === 'flat') {
      // Opening reads the first and the last page, not every page between.
      expect(asked.length).toBeLessThan(10);
    }
    await byRanges.loadingTask.destroy();
    await whole.loadingTask.destroy();
  });

  // The reason for the stream and for the changes that read through it: a
  // file read by ranges never costs a buffer of its size, neither while its
  // pages are read (a font with a ToUnicode map on each) nor once every byte
  // has arrived and the worker reports the length. The file (~40 MB, most
  // of it filler streams) is read from disk in ranges of 1 MiB. No byte
  // array made meanwhile comes near its size (one made and dropped at once
  // is seen there), and what stays held after a collection is the pieces,
  // the size once: a buffer of the whole file kept would make it twice.
  it('holds no buffer of the file size through a whole load and its end message', async () => {
    const path = join(dir, 'large.pdf');
    const pages = 40;
    const filler = 'x'.repeat(1 << 20);
    const objects = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '',
      '<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>',
    ];
    const add = (body: string): number => objects.push(body);
    const map =
      '/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange endcmap CMapName currentdict /CMap defineresource pop end end';
    const toUnicode = add(`<< /Length ${map.length} >>\nstream\n${map}\nendstream`);
    const font = add(
      `<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /FontDescriptor 3 0 R /ToUnicode ${toUnicode} 0 R >>`,
    );
    const leaves: number[] = [];
    for (let i = 0; i < pages; i++) {
      const text = `BT /F1 24 Tf 72 720 Td (Page ${i + 1}) Tj ET`;
      const content = add(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
      add(`<< /Length ${filler.length} >>\nstream\n${filler}\nendstream`);
      leaves.push(
        add(
          `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
        ),
      );
    }
    objects[1] = `<< /Type /Pages /Kids [${leaves.map((n) => `${n} 0 R`).join(' ')}] /Count ${pages} >>`;
    const parts: string[] = ['%PDF-1.7\n'];
    let at = parts[0].length;
    const offsets = objects.map((body, i) => {
      const here = at;
      const part = `${i + 1} 0 obj\n${body}\nendobj\n`;
      parts.push(part);
      at += part.length;
      return here;
    });
    parts.push(
      `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`,
    );
    parts.push(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`);
    writeFileSync(path, parts.join(''));
    const size = at + parts.at(-2)!.length + parts.at(-1)!.length;
    parts.length = 0;

    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc') as () => void;
    const held = () => {
      gc();
      return process.memoryUsage().arrayBuffers;
    };
    const fd = openSync(path, 'r');
    const read = (begin: number, end: number) => {
      const out = new Uint8Array(end - begin);
      readSync(fd, out, 0, out.length, begin);
      return out;
    };
    const before = held();
    const watched = watchByteArrays();
    try {
      class Ranges extends pdfjs.PDFDataRangeTransport {
        override requestDataRange(begin: number, end: number): void {
          setTimeout(() => this.onDataRange(begin, read(begin, end)), 0);
        }
      }
      // Every byte is fetched once the pages asked for have arrived.
      const doc = await pdfjs.getDocument({
        range: new Ranges(size, read(0, 1024)),
        ...options,
        disableAutoFetch: false,
        rangeChunkSize: 1 << 20,
      }).promise;
      expect(await texts(doc)).toEqual(Array.from({ length: pages }, (_, i) => `Page ${i + 1}`));
      expect(await doc.getDownloadInfo()).toEqual({ length: size });
      const largest = watched.largest();
      expect(largest, `a byte array of ${largest} made for a file of ${size}`).toBeLessThan(size / 8);
      watched.stop();
      const grown = held() - before;
      expect(grown, `${grown} bytes held for a file of ${size}`).toBeGreaterThan(0.9 * size);
      expect(grown, `${grown} bytes held for a file of ${size}`).toBeLessThan(1.5 * size);
      await doc.loadingTask.destroy();
    } finally {
      watched.stop();
      closeSync(fd);
    }
  });

  // The page's side as the window serves it (src/pdf/rangeServer.ts), on a
  // worker of the test's own: each batch the worker sends, and the ranges
  // that still went on pdf.js's own streams. The document is announced
  // with the parts in `ahead` as the window announces it (once pdf.js has
  // handed the document to the worker), or at once, before that.
  async function openServed(
    bytes: Uint8Array,
    answer?: (ranges: readonly number[]) => Uint8Array,
    { ahead = [], announce = 'with the document' }: { ahead?: ReadAhead; announce?: 'with the document' | 'at once' } = {},
  ) {
    const streamed: number[] = [];
    const batches: number[][] = [];
    class Ranges extends pdfjs.PDFDataRangeTransport {
      override requestDataRange(begin: number, end: number): void {
        streamed.push(begin);
        setTimeout(() => this.onDataRange(begin, bytes.slice(begin, end)), 0);
      }
    }
    const worker = new pdfjs.PDFWorker();
    await worker.promise;
    const task = pdfjs.getDocument({ range: new Ranges(bytes.length, bytes.slice(0, 1024)), worker, ...options });
    const serve = () =>
      serveRanges(
        worker.port,
        task.docId,
        (ranges) => {
          batches.push([...ranges]);
          if (answer) return { bytes: answer(ranges), lengths: ranges.filter((_, i) => i % 2 === 1) };
          const parts: Uint8Array[] = [];
          for (let i = 0; i < ranges.length; i += 2) parts.push(bytes.slice(ranges[i], ranges[i] + ranges[i + 1]));
          return { bytes: new Uint8Array(Buffer.concat(parts)), lengths: ranges.filter((_, i) => i % 2 === 1) };
        },
        ahead,
      );
    if (announce === 'at once') serve();
    else void worker.promise.then(serve);
    const doc = await task.promise;
    return { doc, worker, streamed, batches };
  }

  // The head and the tail of a file as the window reads them before the
  // worker asks, each from a unit's border.
  const headAndTail = (bytes: Uint8Array, head: number, tail: number): ReadAhead => {
    const tailBegin = Math.floor((bytes.length - tail) / 4096) * 4096;
    return [
      { begin: 0, bytes: bytes.slice(0, head) },
      { begin: tailBegin, bytes: bytes.slice(tailBegin) },
    ];
  };

  // Opening reads the header, the trailer and the table before it, the
  // catalog and the page tree at the head, and the last page at the tail:
  // with those parts announced, neither opening nor the first and the last
  // page ask the page for any range, whenever the announcement comes.
  it.each<['with the document' | 'at once']>([['with the document'], ['at once']])(
    'opens a document announced %s with its head and tail without asking for a range',
    async (announce) => {
      const pages = 40;
      const bytes = treePdf('flat', pages);
      const { doc, worker, streamed, batches } = await openServed(bytes, undefined, {
        ahead: headAndTail(bytes, 65536, 128 << 10),
        announce,
      });
      const first = await (await doc.getPage(1)).getTextContent();
      const last = await (await doc.getPage(pages)).getTextContent();
      expect([first, last].map((c) => c.items.map((t) => ('str' in t ? t.str : '')).join(''))).toEqual([
        'Page 1',
        `Page ${pages}`,
      ]);
      expect({ streamed, batches }).toEqual({ streamed: [], batches: [] });
      // The pages between are read as asked for, in batches.
      expect(await texts(doc)).toEqual(Array.from({ length: pages }, (_, i) => `Page ${i + 1}`));
      expect(batches.length).toBeGreaterThan(0);
      expect(streamed).toEqual([]);
      await doc.loadingTask.destroy();
      worker.destroy();
    },
  );

  it('asks for the ranges of a task in one message once the page serves the document', async () => {
    const pages = 60;
    const { doc, worker, streamed, batches } = await openServed(treePdf('flat', pages));
    const streamedAtOpening = streamed.length;
    const batchesAtOpening = batches.length;
    // A far page: the page objects of the pages before it, asked for at
    // once, come in one batch, each a range of its own.
    await doc.getPage(pages - 1);
    const far = batches.slice(batchesAtOpening);
    expect(far.length).toBeLessThan(5);
    expect(Math.max(...far.map((b) => b.length / 2))).toBeGreaterThan(pages / 2);
    expect(streamed.length).toBe(streamedAtOpening);
    expect(streamedAtOpening).toBeLessThan(3);
    expect(await texts(doc)).toEqual(Array.from({ length: pages }, (_, i) => `Page ${i + 1}`));
    await doc.loadingTask.destroy();
    worker.destroy();
  });

  it('fails the read of a page when its batch cannot be read, without waiting', async () => {
    // Opening reads only what was read ahead; the first page asks.
    const bytes = treePdf('flat', 20);
    const { doc, worker } = await openServed(
      bytes,
      () => {
        throw new Error('文件在读取期间已被修改');
      },
      { ahead: headAndTail(bytes, 4096, 8192) },
    );
    await expect(doc.getPage(1)).rejects.toThrow('文件在读取期间已被修改');
    await doc.loadingTask.destroy();
    worker.destroy();
  });

  // A far page read by ranges: the kids before it are asked for at once and
  // known as pages from their bytes where they show it, or walked as pdf.js
  // walks them. Whatever the kids, the page shown (or the failure) is the
  // one pdf.js gives from the whole bytes, each far page opened afresh.
  const pages = (n: number): Kid[] => Array<Kid>(n).fill('page');
  // With the batches each far page may ask for: the kids' and the page's
  // objects (its content and its image at once) where the kids show pages,
  // more where the kids are walked (or the walk fails) or sit in object streams.
  it.each<[string, Kid[] | 'object streams', number]>([
    ['pages only', pages(40), 2],
    ['a node of two pages and an empty node among them', [...pages(6), 'node of two', ...pages(6), 'empty node', ...pages(8)], 3],
    [
      'nodes whose /Kids is written with an escape',
      [...pages(6), 'escaped node of two', ...pages(6), 'escaped empty node', ...pages(4)],
      3,
    ],
    ['a repeated kid', [...pages(6), 'repeated', ...pages(8)], 4],
    ['kids in an object stream', 'object streams', 4],
  ])('shows the far page of a tree of %s as from the whole bytes', async (_, kids, asks) => {
    let bytes = kidsPdf(kids === 'object streams' ? pages(40) : kids);
    if (kids === 'object streams') {
      const plain = join(dir, 'kids.pdf');
      const packed = join(dir, 'kids-packed.pdf');
      writeFileSync(plain, bytes);
      execFileSync('qpdf', ['--object-streams=generate', plain, packed]);
      bytes = new Uint8Array(readFileSync(packed));
    }
    const outcome = async (doc: Awaited<ReturnType<PdfJs['getDocument']>['promise']>, n: number) =>
      doc.getPage(n).then(
        async (page) => {
          // Drawn, as the preview draws it, then read.
          await page.getOperatorList();
          return (await page.getTextContent()).items.map((t) => ('str' in t ? t.str : '')).join('');
        },
        (err: Error) => `failed: ${err.message}`,
      );
    const whole = await pdfjs.getDocument({ data: bytes.slice(), ...options }).promise;
    const far = [whole.numPages, whole.numPages - 1, Math.ceil(whole.numPages / 2) + 1, 9];
    const expected = await Promise.all(far.flatMap((n) => [outcome(whole, n), outcome(whole, n - 3)]));
    await whole.loadingTask.destroy();
    const got: string[] = [];
    for (const n of far) {
      const { doc, worker, batches } = await openServed(bytes, undefined, { ahead: headAndTail(bytes, 4096, 8192) });
      const before = batches.length;
      got.push(await outcome(doc, n));
      expect(batches.length - before).toBeLessThanOrEqual(asks);
      // And a page before it, once its kids are known.
      got.push(await outcome(doc, n - 3));
      await doc.loadingTask.destroy();
      worker.destroy();
    }
    expect(got).toEqual(expected);
    if (kids !== 'object streams' && !kids.includes('repeated')) expect(expected[2]).toMatch(/^Page \d+$/);
  });

  // qpdf's copies of a one-page PDF, the encryption entry's /Length then
  // rewritten in place as producers write it.
  function encrypted(args: string[], from?: string, to?: string): Uint8Array {
    const plain = join(dir, 'plain.pdf');
    const out = join(dir, 'encrypted.pdf');
    writeFileSync(plain, treePdf('flat', 1));
    execFileSync('qpdf', ['--allow-weak-crypto', '--encrypt', ...args, '--', plain, out]);
    const bytes = readFileSync(out);
    if (from && to) {
      const at = bytes.indexOf(from);
      expect(at).toBeGreaterThan(0);
      bytes.write(to, at, 'latin1');
    }
    return new Uint8Array(bytes);
  }

  it.each<[string, string[], string | undefined, string | undefined, string | null]>([
    ['revision 2 with a /Length above 40', ['', 'owner', '40'], '/Length 40 /O', '/Length 48 /O', null],
    ['a /Length that is no multiple of 8', ['', 'owner', '128', '--use-aes=n'], '/Length 128', '/Length 129', null],
    ['an owner password only, as written', ['', 'owner', '128', '--use-aes=n'], undefined, undefined, null],
    ['a user password', ['user', 'owner', '40'], '/Length 40 /O', '/Length 48 /O', 'PasswordException'],
  ])('opens an RC4 file with %s as qpdf does', async (_, args, from, to, failure) => {
    const bytes = encrypted(args, from, to);
    const outcome = await pdfjs.getDocument({ data: bytes, ...options }).promise.then(
      async (doc) => {
        const text = await texts(doc);
        await doc.loadingTask.destroy();
        return text;
      },
      (err: { name?: string }) => err.name ?? 'failed',
    );
    expect(outcome).toEqual(failure ?? ['Page 1']);
  });
});

describe("the worker's text of a page", () => {
  let pdfjs: PdfJs;
  let dir: string;
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qs-worker-'));
    pdfjs = await loadChangedPdfjs(dir);
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('is read to its end while the page has taken none of it, and sent in a few large pieces', async () => {
    // One page of 600 words, each a text item of its own (as a CJK glyph is
    // in a page printed by Chromium).
    const words = 600;
    const ops = Array.from(
      { length: words },
      (_, i) => `BT /F1 8 Tf ${40 + (i % 20) * 26} ${800 - Math.floor(i / 20) * 24} Td (w${i}) Tj ET`,
    );
    const content = ops.join('\n');
    const objects = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
      '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
      `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    ];
    const doc = await pdfjs.getDocument({ data: writePdf(objects), verbosity: 0 }).promise;
    const page = await doc.getPage(1);
    // The items as read in the ordinary way (the words and the gaps between them).
    const total = (await page.getTextContent()).items.length;
    expect(total).toBeGreaterThanOrEqual(words);
    // The page's side of the stream, as pdf.js opens it for the text
    // (a high-water mark of 100 items), counting what arrives unread.
    // (The size of one piece may be asked for more than once.)
    let arrived = 0;
    let pieces = 0;
    const seen = new WeakSet<object>();
    const handler = (
      page as unknown as { _transport: { messageHandler: { sendWithStream: (...a: unknown[]) => ReadableStream } } }
    )._transport.messageHandler;
    const stream = handler.sendWithStream(
      'GetTextContent',
      { pageId: 0, pageIndex: 0, includeMarkedContent: false, disableNormalization: false },
      {
        highWaterMark: 100,
        size(text: { items: unknown[] }) {
          if (!seen.has(text)) {
            arrived += text.items.length;
            pieces += 1;
          }
          seen.add(text);
          return text.items.length;
        },
      },
    );
    await vi.waitFor(() => expect(arrived).toBe(total), { timeout: 20000, interval: 20 });
    // pdf.js fills a piece with ten items or more before it sends it; one
    // sent per ten items would cost the page a task each.
    expect(pieces).toBeLessThan(total / 30);
    const reader = stream.getReader();
    while (!(await reader.read()).done);
    await doc.loadingTask.destroy();
  });

  it("answers a page's heading by the scan's rules as the page would find it from the page's lines", async () => {
    const header: Run = { text: '华东数据中心二期 技术规范书', y: 812, size: 9, cjk: true };
    const body = (text: string): Run => ({ text, y: 720, size: 11, cjk: true });
    const pages: Run[][] = [
      [{ text: '招标文件', y: 600, size: 28, cjk: true }],
      [header, { text: '第一章 总则', y: 760, size: 18, cjk: true }, body('本章说明项目概况。')],
      [header, { text: '第一节 供配电系统', y: 760, size: 18, cjk: true }, body('正文内容。')],
      [header, { text: '1.2', x: 72, y: 760, size: 14 }, { text: '电气设备选型', x: 100, y: 760, size: 14, cjk: true }],
      [header, { text: 'Appendix A: Forms', y: 760, size: 18 }, body('附表一。')],
      [header, body('投标须知 见下表。')],
    ];
    const doc = await pdfjs.getDocument({ data: await makePdf({ pages }), verbosity: 0 }).promise;
    expect((doc as unknown as { _pdfInfo: Record<string, unknown> })._pdfInfo[PAGE_HEADING_ACTION]).toBe(true);
    const source = doc as unknown as Parameters<typeof readPageHeading>[0];
    // Other rules on the same handle one after another: each request is
    // answered by its own.
    const sets: [HeadingRuleSet, (string | null)[]][] = [
      [
        { rules: defaultHeadingRules(), extraKeywords: '', granularity: 'allow_secondary' },
        [null, '第一章 总则', '第一节 供配电系统', '1.2 电气设备选型', 'Appendix A: Forms', null],
      ],
      [
        { rules: defaultHeadingRules(), extraKeywords: '', granularity: 'primary_only' },
        [null, '第一章 总则', null, null, 'Appendix A: Forms', null],
      ],
      [
        { rules: defaultHeadingRules(), extraKeywords: '投标须知', granularity: 'primary_only' },
        [null, '第一章 总则', null, null, 'Appendix A: Forms', '投标须知 见下表。'],
      ],
    ];
    for (const [rules, expected] of sets) {
      const compiled = compileRules(rules.rules, rules.extraKeywords, rules.granularity);
      const found: (HeadingCandidate | null)[] = [];
      const here: (HeadingCandidate | null)[] = [];
      for (let p = 1; p <= doc.numPages; p++) {
        found.push(await readPageHeading(source, p, rules, compiled));
        here.push(detectWithCompiled(await readPageLines(source, p), p, compiled, 'bulk_generate'));
      }
      expect(found.map((c) => c?.text ?? null)).toEqual(expected);
      expect(found).toEqual(here);
    }
    await expect(readPageHeading(source, doc.numPages + 1, sets[0]![0], compileRules([], '', 'allow_secondary'))).rejects.toThrow(
      'Invalid page request.',
    );
    await doc.loadingTask.destroy();
  });
});
