// PDF files that readers handle differently, written byte by byte: one
// without pages, images through a PNG predictor and through JBIG2, a page
// whose image inflates to gigabytes, and a copy encrypted with only an owner
// password whose key length is written as some producers write it.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { constants, deflateRawSync, deflateSync } from 'node:zlib';

// A PDF of the given object bodies (strings or byte arrays; object 1 is the
// catalogue), with its cross-reference table.
/** @param {(string | Buffer)[]} bodies */
export function pdfOf(bodies) {
  const parts = [Buffer.from('%PDF-1.5\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let at = parts[0].length;
  const offsets = bodies.map((body, i) => {
    const bytes = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), Buffer.from(body), Buffer.from('\nendobj\n')]);
    parts.push(bytes);
    const offset = at;
    at += bytes.length;
    return offset;
  });
  const table = offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  parts.push(
    Buffer.from(
      `xref\n0 ${bodies.length + 1}\n0000000000 65535 f \n${table}trailer\n<< /Size ${bodies.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`,
    ),
  );
  return Buffer.concat(parts);
}

/** @param {string} dict @param {Buffer} data */
const stream = (dict, data) =>
  Buffer.concat([Buffer.from(`<< ${dict} /Length ${data.length} >>\nstream\n`), data, Buffer.from('\nendstream')]);

// A valid PDF whose page tree holds no page.
export const noPagesPdf = () => pdfOf(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [] /Count 0 >>']);

export const PAGE = 200;

// One page of PAGE×PAGE units filled by the image XObject `image` (object 5).
/** @param {Buffer} image */
function imagePage(image) {
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE} ${PAGE}] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>`,
    stream('', Buffer.from(`q ${PAGE} 0 0 ${PAGE} 0 0 cm /Im Do Q`)),
    image,
  ]);
}

// The colour of the PNG-predictor image at (x, y) of its 64×64 pixels: a
// black left half, a red right half, a blue band across rows 24 to 39.
/** @param {number} x @param {number} y */
export function predictorColour(x, y) {
  if (y >= 24 && y < 40) return [0, 0, 255];
  return x < 32 ? [0, 0, 0] : [255, 0, 0];
}

// The image's rows filtered as PNG filters them, the five filter types in
// turn (none, sub, up, average, Paeth), deflated.
export function pngPredictorPdf() {
  const size = 64;
  const bpp = 3;
  const rows = [];
  let previous = Buffer.alloc(size * bpp);
  for (let y = 0; y < size; y++) {
    const raw = Buffer.alloc(size * bpp);
    for (let x = 0; x < size; x++) raw.set(predictorColour(x, y), x * bpp);
    const type = y % 5;
    const out = Buffer.alloc(1 + raw.length);
    out[0] = type;
    for (let i = 0; i < raw.length; i++) {
      const a = i >= bpp ? raw[i - bpp] : 0;
      const b = previous[i];
      const c = i >= bpp ? previous[i - bpp] : 0;
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][type];
      out[1 + i] = (raw[i] - predicted) & 0xff;
    }
    rows.push(out);
    previous = raw;
  }
  return imagePage(
    stream(
      `/Type /XObject /Subtype /Image /Width ${size} /Height ${size} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns ${size} >>`,
      deflateSync(Buffer.concat(rows)),
    ),
  );
}

// Bits written most significant first.
class Bits {
  /** @type {number[]} */
  bytes = [];
  length = 0;
  /** @param {string} code */
  put(code) {
    for (const bit of code) {
      if (this.length % 8 === 0) this.bytes.push(0);
      if (bit === '1') this.bytes[this.bytes.length - 1] |= 0x80 >> (this.length % 8);
      this.length++;
    }
  }
}

// The JBIG2 image: 64×64 pixels, white, with a black bar over columns 16
// to 19 on rows 16 to 47 (a 1 in JBIG2 is black).
export const JBIG2_SIZE = 64;
export const JBIG2_BAR = { left: 16, right: 20, top: 16, bottom: 48 };

// The bar's bitmap coded as MMR (two-dimensional, T.6) in a generic region:
// a white row under a white one is V0; the bar's first row is horizontal
// mode, white 16 then black 4, and V0 to the end; each row of the bar under
// another is three V0; the white row under the bar is a pass and V0. With
// `refined`, an immediate generic refinement region (arithmetic-coded, over
// an 8×8 corner away from the bar) follows, which poppler applies to the
// page (pdf.js 4 drew the image blank; its JBIG2 decoder had no refinement).
export function jbig2Pdf(refined = false) {
  const { top, bottom } = JBIG2_BAR;
  const bits = new Bits();
  for (let y = 0; y < JBIG2_SIZE; y++) {
    if (y < top || y > bottom) bits.put('1');
    else if (y === top) bits.put('001' + '101010' + '011' + '1');
    else if (y < bottom) bits.put('111');
    else bits.put('0001' + '1');
  }
  const mmr = Buffer.from(bits.bytes);
  /** @param {number} n */
  const u32 = (n) => {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(n);
    return b;
  };
  /** @param {number} number @param {number} type @param {Buffer} data */
  const segment = (number, type, data) => Buffer.concat([u32(number), Buffer.from([type, 0, 1]), u32(data.length), data]);
  const pageInfo = Buffer.concat([u32(JBIG2_SIZE), u32(JBIG2_SIZE), u32(0), u32(0), Buffer.from([0, 0, 0])]);
  const region = Buffer.concat([u32(JBIG2_SIZE), u32(JBIG2_SIZE), u32(0), u32(0), Buffer.from([0, 1]), mmr]);
  const segments = [segment(0, 48, pageInfo), segment(1, 38, region)];
  if (refined) {
    // Region info (8×8 at 56,56, OR), GRTEMPLATE 1 without TPGRON, data.
    const info = Buffer.concat([u32(8), u32(8), u32(56), u32(56), Buffer.from([0, 1]), Buffer.from([0, 0, 0, 0, 0xff, 0xac])]);
    segments.push(segment(2, 42, info));
  }
  const data = Buffer.concat(segments);
  return imagePage(
    stream(
      `/Type /XObject /Subtype /Image /Width ${JBIG2_SIZE} /Height ${JBIG2_SIZE} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode`,
      data,
    ),
  );
}

// A page whose JBIG2 image is no JBIG2 data at all (bytes of a damaged
// file): no reader can decode it.
export function damagedJbig2Pdf() {
  return imagePage(
    stream(
      `/Type /XObject /Subtype /Image /Width ${JBIG2_SIZE} /Height ${JBIG2_SIZE} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode`,
      Buffer.alloc(300, 0xa5),
    ),
  );
}

// `n` zero bytes in the zlib format without holding them: one piece of
// zeros deflated up to a flush point, repeated (each piece's back references
// reach only zeros, whichever piece they land in), then the final block.
/** @param {number} n */
export function zerosDeflated(n) {
  const piece = 1 << 26;
  const count = Math.ceil(n / piece);
  const body = deflateRawSync(Buffer.alloc(piece), { finishFlush: constants.Z_SYNC_FLUSH });
  const adler = Buffer.alloc(4);
  adler.writeUInt32BE(((((count * piece) % 65521) << 16) | 1) >>> 0);
  return Buffer.concat([Buffer.from([0x78, 0x9c]), ...Array(count).fill(body), deflateRawSync(Buffer.alloc(0)), adler]);
}

// A page whose one image claims `side`×`side` RGB pixels, all zeros
// deflated to about a thousandth: drawing it means inflating side²×3 bytes.
export function bombPdf(side = 20000) {
  return imagePage(
    stream(
      `/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode`,
      zerosDeflated(side * side * 3),
    ),
  );
}

// A copy of `plain` encrypted by qpdf with an empty user password (RC4,
// revision 2), whose /Length then reads 48: readers of revision 2 use 40
// bits whatever the entry says, so the file opens without a password.
/** @param {string} dir @param {Buffer | Uint8Array} plain */
export function ownerOnlyOddKeyPdf(dir, plain) {
  const source = join(dir, 'owner-only-source.pdf');
  const target = join(dir, 'owner-only-rc4.pdf');
  writeFileSync(source, plain);
  execFileSync('qpdf', ['--allow-weak-crypto', '--encrypt', '', 'owner', '40', '--', source, target]);
  const bytes = readFileSync(target);
  const at = bytes.indexOf('/Length 40 /O');
  if (at < 0 || bytes.indexOf('/Length 40 /O', at + 1) >= 0) throw new Error('the encryption entry is not found once');
  bytes.write('/Length 48 /O', at, 'latin1');
  return bytes;
}
