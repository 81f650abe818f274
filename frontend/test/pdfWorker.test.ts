// pdf.js's worker as the app ships it (pdfjs/workerPatches.mjs): the stream
// of a file read by ranges that keeps only the pieces that arrived, and the
// opening that reads neither a buffer of the file's size nor every page.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeChunkedStream } from '../pdfjs/chunkedStream.mjs';
import { patchWorkerSource, pdfjsDir, readPackageWorker, readPatchedWorker } from '../pdfjs/workerPatches.mjs';
import { RANGE_ASK, RANGE_REPLY } from '../pdfjs/rangeBatch.mjs';
import { RANGE_ASK as PAGE_ASK, RANGE_REPLY as PAGE_REPLY, serveRanges } from '../src/pdf/rangeServer';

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
  it('are made once each to the package worker', () => {
    const source = readPatchedWorker();
    expect(source).toContain('const ChunkedStream = makeChunkedStream(Stream, MissingDataException);');
    expect(source).not.toContain('super(new Uint8Array(length), 0, length, null)');
    expect(source).toContain('const batched = sendBatchedRequest(this, begin, end);');
    // The worker and the page tag the range batches alike.
    expect([RANGE_ASK, RANGE_REPLY]).toEqual([PAGE_ASK, PAGE_REPLY]);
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

// pdf.js as the window runs it: the package's modern build with the
// changed worker.
type PdfJs = typeof import('pdfjs-dist');
async function loadChangedPdfjs(dir: string): Promise<PdfJs> {
  // The package's modern build, as the window runs it, needs this of Node 20.
  const promises = Promise as unknown as { withResolvers?: () => unknown };
  promises.withResolvers ??= () => {
    let resolve: unknown, reject: unknown;
    const promise = new Promise((a, b) => {
      resolve = a;
      reject = b;
    });
    return { promise, resolve, reject };
  };
  writeFileSync(join(dir, 'pdf.worker.mjs'), readPatchedWorker());
  const pdfjs = (await import(join(pdfjsDir, 'build', 'pdf.mjs'))) as PdfJs;
  pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(join(dir, 'pdf.worker.mjs')).href;
  return pdfjs;
}

describe('the worker opening a file by ranges', () => {
  let pdfjs: PdfJs;
  let dir: string;
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qs-worker-'));
    pdfjs = await loadChangedPdfjs(dir);
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const options = { isEvalSupported: false, verbosity: 0, disableAutoFetch: true, disableStream: true, rangeChunkSize: 4096 };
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
    await byRanges.destroy();
    await whole.destroy();
  });

  // The page's side as the window serves it (src/pdf/rangeServer.ts), on a
  // worker of the test's own: each batch the worker sends, and the ranges
  // that still went on pdf.js's own streams.
  async function openServed(bytes: Uint8Array, answer?: (ranges: readonly number[]) => Uint8Array) {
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
    serveRanges(worker.port, task.docId, (ranges) => {
      batches.push([...ranges]);
      if (answer) return { bytes: answer(ranges), lengths: ranges.filter((_, i) => i % 2 === 1) };
      const parts: Uint8Array[] = [];
      for (let i = 0; i < ranges.length; i += 2) parts.push(bytes.slice(ranges[i], ranges[i] + ranges[i + 1]));
      return { bytes: new Uint8Array(Buffer.concat(parts)), lengths: ranges.filter((_, i) => i % 2 === 1) };
    });
    const doc = await task.promise;
    return { doc, worker, streamed, batches };
  }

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
    await doc.destroy();
    worker.destroy();
  });

  it('fails the read of a page when its batch cannot be read, without waiting', async () => {
    const { doc, worker } = await openServed(treePdf('flat', 20), () => {
      throw new Error('文件在读取期间已被修改');
    });
    await expect(doc.getPage(1)).rejects.toThrow('文件在读取期间已被修改');
    await doc.destroy();
    worker.destroy();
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
        await doc.destroy();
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
    let out = '%PDF-1.7\n';
    const offsets = objects.map((body, i) => {
      const at = out.length;
      out += `${i + 1} 0 obj\n${body}\nendobj\n`;
      return at;
    });
    const xref = out.length;
    out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
    out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    const doc = await pdfjs.getDocument({ data: new TextEncoder().encode(out), isEvalSupported: false, verbosity: 0 }).promise;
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
      { pageIndex: 0, includeMarkedContent: false, disableNormalization: false },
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
    await doc.destroy();
  });
});
