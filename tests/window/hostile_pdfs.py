# Hostile PDF files for the window tests, written by hand:
#   hostile_pdfs.py deep LEVELS OUT    one page below a page tree LEVELS deep
#   hostile_pdfs.py pages N OUT        a plain file of N pages
#   hostile_pdfs.py sparse SIZE OUT    a PDF header, then SIZE bytes of nothing (sparse)
import os
import sys


def build(objects):
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def content(text):
    data = b"BT /F1 24 Tf 40 100 Td (%s) Tj ET" % text.encode()
    return b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def deep(levels):
    # 1 catalog, 2 font, 3 contents, 4.. the nodes, then the page.
    objects = [b"<< /Type /Catalog /Pages 4 0 R >>", FONT, content("Deep page")]
    for i in range(levels):
        num = 4 + i
        parent = b"" if i == 0 else b"/Parent %d 0 R " % (num - 1)
        objects.append(b"<< /Type /Pages %s/Kids [%d 0 R] /Count 1 >>" % (parent, num + 1))
    objects.append(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 2 0 R >> >> /Contents 3 0 R >>" % (3 + levels))
    return build(objects)


def pages(n):
    kids = b" ".join(b"%d 0 R" % (4 + 2 * k) for k in range(n))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n), FONT]
    for k in range(n):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (5 + 2 * k))
        objects.append(content("Page %d" % (k + 1)))
    return build(objects)


kind, amount, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
if kind == "sparse":
    with open(out, "wb") as f:
        f.write(b"%PDF-1.7\n")
        f.truncate(amount)
else:
    with open(out, "wb") as f:
        f.write(deep(amount) if kind == "deep" else pages(amount))
