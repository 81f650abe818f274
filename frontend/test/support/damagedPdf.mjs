// Small PDF files written object by object, for the readers' handling of
// damage that a PDF library would refuse to write: a page whose content
// stream is not valid Flate data, and a page tree that loops back to its
// root. Text is Latin in Helvetica, one line per entry, top first.
import { deflateSync } from 'node:zlib';

// pages: the lines of each page. badFlate: 1-based pages whose content
// stream is damaged Flate data. loopFrom: the 1-based page from which the
// page tree is cut by a loop (the pages before it form two branches; the
// loop back to the root stands in the second branch before the rest).
export function damagedPdf({ pages, badFlate = [], loopFrom = null }) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const root = add(null);
  const font = add(Buffer.from('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'));
  const pageRefs = pages.map((lines, i) => {
    const text = lines
      .map((line, k) => `BT /F1 ${k === 0 ? 18 : 11} Tf 72 ${760 - k * 24} Td (${line.replace(/[()\\]/g, '\\$&')}) Tj ET`)
      .join('\n');
    let data = deflateSync(Buffer.from(text, 'latin1'));
    if (badFlate.includes(i + 1)) {
      // A valid zlib header, then bytes that are no Deflate block.
      data = Buffer.concat([data.subarray(0, 2), Buffer.alloc(data.length - 2, 0xff)]);
    }
    const content = add(
      Buffer.concat([
        Buffer.from(`<< /Length ${data.length} /Filter /FlateDecode >>\nstream\n`),
        data,
        Buffer.from('\nendstream'),
      ]),
    );
    return { content, page: add(null) };
  });
  const pageObject = (parent, content) =>
    Buffer.from(
      `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
    );
  const pagesNode = (parent, kids, count) =>
    Buffer.from(
      `<< /Type /Pages ${parent ? `/Parent ${parent} 0 R ` : ''}/Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${count} >>`,
    );
  if (loopFrom === null) {
    pageRefs.forEach((p) => (objects[p.page - 1] = pageObject(root, p.content)));
    objects[root - 1] = pagesNode(
      null,
      pageRefs.map((p) => p.page),
      pages.length,
    );
  } else {
    // root → [A: pages before the half, B: [C: the rest before the loop, root, D: pages from the loop on]]
    const half = Math.floor((loopFrom - 1) / 2);
    const a = add(null);
    const b = add(null);
    const c = add(null);
    const d = add(null);
    const branch = (node, from, to) => {
      const kids = pageRefs.slice(from, to);
      kids.forEach((p) => (objects[p.page - 1] = pageObject(node, p.content)));
      return kids.map((p) => p.page);
    };
    objects[a - 1] = pagesNode(root, branch(a, 0, half), half);
    objects[c - 1] = pagesNode(b, branch(c, half, loopFrom - 1), loopFrom - 1 - half);
    objects[d - 1] = pagesNode(b, branch(d, loopFrom - 1, pages.length), pages.length - loopFrom + 1);
    objects[b - 1] = pagesNode(root, [c, root, d], pages.length - half);
    objects[root - 1] = pagesNode(null, [a, b], pages.length);
  }
  objects[catalog - 1] = Buffer.from(`<< /Type /Catalog /Pages ${root} 0 R >>`);
  const parts = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let offset = parts[0].length;
  const offsets = objects.map((body, i) => {
    const at = offset;
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from('\nendobj\n')]);
    parts.push(chunk);
    offset += chunk.length;
    return at;
  });
  const xref = [
    `xref\n0 ${objects.length + 1}\n`,
    '0000000000 65535 f \n',
    ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`),
  ];
  parts.push(
    Buffer.from(`${xref.join('')}trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${offset}\n%%EOF\n`),
  );
  return new Uint8Array(Buffer.concat(parts));
}
