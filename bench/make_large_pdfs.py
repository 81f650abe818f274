#!/usr/bin/env python3
# The three kinds of large PDF of the import and export benchmark, joined
# with `qpdf --empty --pages` from parts of 10 pages written here:
#   images.pdf   160 pages, each one uncompressed 543x543 RGB image of noise (135 MiB)
#   hexdata.pdf  160 pages, each with an annotation whose private data holds
#                a hex string of about 0.9 MiB (143 MiB)
#   text.pdf     1,053 pages of plain text lines (about 13.6 MiB)
#   make_large_pdfs.py OUTDIR
import os, random, subprocess, sys, tempfile

def write_pdf(path, pages):
    """pages: list of (content bytes, resources text, extra page entries, extra objects [bytes])"""
    objs = []
    def add(body):
        objs.append(body)
        return len(objs)
    catalog = add(None)
    tree = add(None)
    font = add(b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>')
    kids = []
    for content, resources, extra in pages:
        c = add(b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream')
        res = resources(add) if callable(resources) else resources
        ex = extra(add) if callable(extra) else extra
        p = add(b'<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> %s >> /Contents %d 0 R %s >>'
                % (tree, font, res, c, ex))
        kids.append(b'%d 0 R' % p)
    objs[tree - 1] = b'<< /Type /Pages /Kids [%s] /Count %d >>' % (b' '.join(kids), len(kids))
    objs[catalog - 1] = b'<< /Type /Catalog /Pages %d 0 R >>' % tree
    with open(path, 'wb') as f:
        f.write(b'%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')
        offsets = []
        for i, body in enumerate(objs):
            offsets.append(f.tell())
            f.write(b'%d 0 obj\n' % (i + 1) + body + b'\nendobj\n')
        xref = f.tell()
        f.write(b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1))
        for o in offsets:
            f.write(b'%010d 00000 n \n' % o)
        f.write(b'trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, catalog, xref))

def label(n):
    return b'BT /F1 24 Tf 72 720 Td (Page %d) Tj ET\n' % n

def image_page(n):
    side = 543
    def res(add):
        img = add(b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>\nstream\n'
                  % (side, side, side * side * 3) + os.urandom(side * side * 3) + b'\nendstream')
        return b'/XObject << /Im %d 0 R >>' % img
    return (label(n) + b'q 540 0 0 540 36 100 cm /Im Do Q', res, b'')

def hex_page(n):
    blob = os.urandom(468_500).hex().encode()
    extra = lambda add: b'/Annots [%d 0 R]' % add(
        b'<< /Type /Annot /Subtype /Square /Rect [72 500 300 600] /QSPrivateData << /Kind /Markup /Blob <' + blob + b'> >> >>')
    return (label(n), b'', extra)

WORDS = 'tender drawing section clause bidder contract pump valve duct cable panel schedule annex volume '.split()

def text_page(n, rng):
    lines = [label(n)]
    for i in range(64):
        words = ' '.join(rng.choice(WORDS) for _ in range(24))
        lines.append(b'BT /F1 7 Tf 36 %d Td (%d.%d %s) Tj ET\n' % (700 - i * 10, n, i, words.encode()))
    return (b''.join(lines), b'', b'')

def join(parts, out):
    args = ['qpdf', '--empty', '--compress-streams=n', '--pages']
    for p in parts:
        args.append(p)
    subprocess.run(args + ['--', out], check=True)

def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        for name, count, make in [('images', 160, image_page), ('hexdata', 160, hex_page), ('text', 1053, lambda n: text_page(n, rng))]:
            parts = []
            for start in range(1, count + 1, 10):
                part = os.path.join(tmp, f'{name}-{start}.pdf')
                write_pdf(part, [make(n) for n in range(start, min(start + 10, count + 1))])
                parts.append(part)
            join(parts, os.path.join(outdir, f'{name}.pdf'))
            for p in parts:
                os.remove(p)

if __name__ == '__main__':
    main(sys.argv[1])
