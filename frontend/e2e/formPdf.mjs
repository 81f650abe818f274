// A hand-written PDF with a filled-in form: each page prints "Page N" in
// Helvetica, and page 2 holds a text field (its value in /V and in the
// widget's appearance). With `ownerPassword`, the copy qpdf encrypts with
// that owner password and an empty user password (AES-256), as tender files
// often are. Both are made in the test, written where asked.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

export const FORM_FIELD_NAME = 'bidder';
export const FORM_FIELD_VALUE = 'Quillstone Bid 42';

export function formPdfBytes(pages = 4) {
  /** @type {(string | null)[]} */
  const objects = [];
  const add = (/** @type {string | null} */ body) => objects.push(body) && objects.length;
  const catalog = add(null);
  const tree = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const look = `/Tx BMC BT /Helv 12 Tf 2 6 Td (${FORM_FIELD_VALUE}) Tj ET EMC`;
  const appearance = add(
    `<< /Type /XObject /Subtype /Form /BBox [0 0 200 24] /Resources << /Font << /Helv ${font} 0 R >> >> /Length ${look.length} >>\nstream\n${look}\nendstream`,
  );
  const kids = [];
  let field = 0;
  for (let n = 1; n <= pages; n += 1) {
    const text = `BT /F1 24 Tf 72 700 Td (Page ${n}) Tj ET`;
    const content = add(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
    const page = add(null);
    let annots = '';
    if (n === 2) {
      field = add(
        `<< /Type /Annot /Subtype /Widget /FT /Tx /T (${FORM_FIELD_NAME}) /V (${FORM_FIELD_VALUE}) /DA (/Helv 12 Tf 0 g) /Rect [72 600 272 624] /F 4 /P ${page} 0 R /AP << /N ${appearance} 0 R >> >>`,
      );
      annots = ` /Annots [${field} 0 R]`;
    }
    objects[page - 1] =
      `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R${annots} >>`;
    kids.push(`${page} 0 R`);
  }
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  objects[catalog - 1] =
    `<< /Type /Catalog /Pages ${tree} 0 R /AcroForm << /Fields [${field} 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv ${font} 0 R >> >> >> >>`;
  let out = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';
  /** @type {number[]} */
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// Writes the form PDF to `path` (and, with an owner password, its encrypted
// copy to `encryptedPath`).
/**
 * @param {string} path
 * @param {{ pages?: number, encryptedPath?: string | null, ownerPassword?: string }} [options]
 */
export function writeFormPdf(path, { pages = 4, encryptedPath = null, ownerPassword = 'owner' } = {}) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, formPdfBytes(pages));
  if (encryptedPath) {
    mkdirSync(dirname(encryptedPath), { recursive: true });
    execFileSync('qpdf', ['--encrypt', '', ownerPassword, '256', '--', path, encryptedPath]);
  }
  return path;
}

// What the checking tools say of an exported PDF: qpdf --check passes, its
// page count, each page's text (pdftotext), its form fields and values
// (qpdf's JSON) and whether it is encrypted.
/** @param {string} path */
export function pdfReport(path) {
  const check = execFileSync('qpdf', ['--check', path], { encoding: 'utf8' });
  const pages = Number(execFileSync('qpdf', ['--show-npages', path], { encoding: 'utf8' }).trim());
  const texts = [];
  for (let n = 1; n <= pages; n += 1) {
    texts.push(execFileSync('pdftotext', ['-f', String(n), '-l', String(n), '-layout', path, '-'], { encoding: 'utf8' }).trim());
  }
  const json = JSON.parse(
    execFileSync('qpdf', ['--json=2', '--json-key=acroform', '--json-key=encrypt', path], { encoding: 'utf8' }),
  );
  const fields = (json.acroform?.fields ?? []).map((/** @type {{ fullname: string, value: unknown }} */ f) => [
    f.fullname,
    f.value,
  ]);
  return {
    checked: /No syntax or stream encoding errors found/.test(check),
    pages,
    texts,
    fields,
    encrypted: json.encrypt.encrypted,
  };
}
