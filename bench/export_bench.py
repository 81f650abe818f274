#!/usr/bin/env python3
"""Speed of the export file commands against the system's own tools.

Drives build/quillstone-headless (one process, JSON lines on stdin) with
HOME and the XDG folders in a temporary folder, and measures in the same run:

  export_zip           of ~200 MB of generated PDF files  vs  zip -r -6 (Info-ZIP)
  list_pdfs_in_folder  of a 20,000-file tree              vs  find -iname '*.pdf'
  save_pdf_bytes       of 50 MB                           vs  dd

Each figure is the median of several runs on warm caches; a command's time
is the time from writing its request line to reading its reply line. For
save_pdf_bytes the 50 MB arrive as a JSON array of numbers, whose reading
dominates the call; so the command is also timed inside one process
(bench/export_inprocess.cpp, built here against build/libquillstone_lib.a),
with its bytes handed over as the request parser stores them. The scan's
in-process time (without the reply's serialisation and transport) is shown
as well.

Usage: bench/export_bench.py [--runs N] [--keep DIR]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADLESS = os.path.join(REPO, "build", "quillstone-headless")
LIBRARY = os.path.join(REPO, "build", "libquillstone_lib.a")


def build_inprocess(work):
    exe = os.path.join(work, "export_inprocess")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sqlite3", "glib-2.0", "gio-2.0", "minizip",
                            "icu-uc", "icu-i18n"], check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    subprocess.run(["g++", "-O2", "-std=c++20", "-I", os.path.join(REPO, "src"),
                    os.path.join(REPO, "bench", "export_inprocess.cpp"), LIBRARY] + flags + ["-lpthread", "-o", exe],
                   check=True)
    return exe


def inprocess_ms(exe, *args):
    out = subprocess.run([exe] + [str(a) for a in args], check=True, stdout=subprocess.PIPE, text=True).stdout
    return float(out) / 1e3


class Headless:
    def __init__(self, home):
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        self.proc = subprocess.Popen([HEADLESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.next_id = 1

    def call_raw(self, cmd, args_text):
        """Sends one request whose args are given as JSON text; answers (seconds, reply)."""
        line = ('{"id":%d,"cmd":"%s","args":' % (self.next_id, cmd)).encode() + args_text + b"}\n"
        self.next_id += 1
        t0 = time.perf_counter()
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        t1 = time.perf_counter()
        return t1 - t0, json.loads(reply)

    def call(self, cmd, args):
        return self.call_raw(cmd, json.dumps(args, ensure_ascii=False).encode())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def median_time(fn, runs):
    times = []
    for _ in range(runs):
        times.append(fn())
    return statistics.median(times)


# ----------------------------------------------------------------- test data

def raw_pdf(rnd, pages):
    """An uncompressed PDF: each page holds text and a 200x200 RGB image."""
    words = ["招标", "文件", "电气", "暖通", "系统", "设备", "tender", "cable", "power", "cooling", "rack",
             "UPS", "chiller", "pump", "valve", "section", "drawing", "sheet", "3.2.1", "400V"]
    noise = bytes((b & 0x1F) for b in range(256))
    objs = {}
    objs[1] = b"<</Type/Catalog/Pages 2 0 R>>"
    objs[3] = b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"
    kids = []
    n = 4
    for _ in range(pages):
        page, content, image = n, n + 1, n + 2
        n += 3
        kids.append(b"%d 0 R" % page)
        lines = []
        y = 800
        for _ in range(60):
            text = " ".join(rnd.choice(words) for _ in range(12)).encode("ascii", "replace")
            lines.append(b"BT /F1 9 Tf 40 %d Td (%s) Tj ET" % (y, text))
            y -= 12
        lines.append(b"q 200 0 0 200 300 40 cm /Im0 Do Q")
        stream = b"\n".join(lines)
        objs[content] = b"<</Length %d>>stream\n%s\nendstream" % (len(stream), stream)
        base = rnd.randrange(0, 200)
        pixels = bytes((base + b) for b in os.urandom(200 * 200 * 3).translate(noise))
        objs[image] = (b"<</Type/XObject/Subtype/Image/Width 200/Height 200/ColorSpace/DeviceRGB"
                       b"/BitsPerComponent 8/Length %d>>stream\n" % len(pixels)) + pixels + b"\nendstream"
        objs[page] = (b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents %d 0 R"
                      b"/Resources<</Font<</F1 3 0 R>>/XObject<</Im0 %d 0 R>>>>>>" % (content, image))
    objs[2] = b"<</Type/Pages/Kids[%s]/Count %d>>" % (b" ".join(kids), pages)
    out = bytearray(b"%PDF-1.5\n")
    offsets = {}
    for i in sorted(objs):
        offsets[i] = len(out)
        out += b"%d 0 obj\n" % i + objs[i] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (n)
    for i in range(1, n):
        out += b"%010d 00000 n \n" % offsets[i]
    out += b"trailer<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (n, xref)
    return bytes(out)


def make_pdf_folder(folder, total_bytes):
    """Real PDF files (written, then rewritten by qpdf with compressed streams) until total_bytes."""
    rnd = random.Random(7)
    os.makedirs(folder)
    raw = os.path.join(os.path.dirname(folder), "raw.pdf")
    size = 0
    i = 0
    while size < total_bytes:
        sub = os.path.join(folder, ["电气", "暖通", "给排水", "弱电"][i % 4], "第%02d册" % (i // 8))
        os.makedirs(sub, exist_ok=True)
        with open(raw, "wb") as f:
            f.write(raw_pdf(rnd, rnd.randrange(10, 40)))
        out = os.path.join(sub, "文件%03d.pdf" % i)
        subprocess.run(["qpdf", "--compress-streams=y", "--object-streams=generate", raw, out], check=True)
        size += os.path.getsize(out)
        i += 1
    os.remove(raw)
    subprocess.run(["qpdf", "--check", out], check=True, stdout=subprocess.DEVNULL)
    return i, size


def make_tree(root, files):
    """A tree of `files` small files in 40 x 10 folders; 4 of 5 are PDF files."""
    n = 0
    per_folder = files // 400
    for a in range(40):
        for b in range(10):
            d = os.path.join(root, "分册%02d" % a, "sub%d" % b)
            os.makedirs(d)
            for c in range(per_folder):
                ext = [".pdf", ".PDF", ".pdf", ".pdf", ".docx"][c % 5]
                with open(os.path.join(d, "图纸-%03d%s" % (c, ext)), "wb") as f:
                    f.write(b"%PDF-1.4\n")
                n += 1
    return n


# ----------------------------------------------------------------- benchmarks

def bench_zip(app, work, runs):
    folder = os.path.join(work, "包")
    count, size = make_pdf_folder(folder, 200 * 1000 * 1000)
    ours_zip = os.path.join(work, "ours.zip")
    info_zip = os.path.join(work, "infozip.zip")

    def ours():
        if os.path.exists(ours_zip):
            os.remove(ours_zip)
        t, reply = app.call("export_zip", {"sourceDir": folder, "zipPath": ours_zip})
        assert "ok" in reply, reply
        return t

    def infozip():
        if os.path.exists(info_zip):
            os.remove(info_zip)
        t0 = time.perf_counter()
        subprocess.run(["zip", "-r", "-6", "-q", info_zip, "包"], cwd=work, check=True)
        return time.perf_counter() - t0

    ours(), infozip()  # warm the caches
    t_ours = median_time(ours, runs)
    t_info = median_time(infozip, runs)
    subprocess.run(["unzip", "-tq", ours_zip], check=True, stdout=subprocess.DEVNULL)
    print("export_zip: %d PDF files, %.1f MB -> %.1f MB (Info-ZIP: %.1f MB)"
          % (count, size / 1e6, os.path.getsize(ours_zip) / 1e6, os.path.getsize(info_zip) / 1e6))
    return t_ours, t_info


def bench_scan(app, exe, work, runs):
    root = os.path.join(work, "tree")
    files = make_tree(root, 20000)
    pdfs = [0]

    def ours():
        t, reply = app.call("list_pdfs_in_folder", {"folderPath": root})
        pdfs[0] = len(reply["ok"])
        return t

    def find():
        t0 = time.perf_counter()
        out = subprocess.run(["find", root, "-iname", "*.pdf"], check=True, stdout=subprocess.PIPE).stdout
        t = time.perf_counter() - t0
        assert out.count(b"\n") == pdfs[0], (out.count(b"\n"), pdfs[0])
        return t

    ours(), find()
    t_ours = median_time(ours, runs)
    t_find = median_time(find, runs)
    t_inproc = inprocess_ms(exe, "scan", root, runs)
    print("list_pdfs_in_folder: %d files, %d PDF files" % (files, pdfs[0]))
    return t_ours, t_find, t_inproc


def bench_save(app, exe, work, runs):
    size = 50 * 1000 * 1000
    data = os.urandom(size)
    src = os.path.join(work, "data.bin")
    with open(src, "wb") as f:
        f.write(data)
    target = os.path.join(work, "save", "out.pdf")
    dd_target = os.path.join(work, "save", "dd.pdf")
    array = b"[" + ",".join(map(str, data)).encode() + b"]"
    ok_args = b'{"filePath":' + json.dumps(target).encode() + b',"data":' + array + b"}"
    refused_args = b'{"filePath":' + json.dumps(target + "/../x").encode() + b',"data":' + array + b"}"

    def ours():
        t, reply = app.call_raw("save_pdf_bytes", ok_args)
        assert "ok" in reply, reply
        return t

    def refused():
        t, reply = app.call_raw("save_pdf_bytes", refused_args)
        assert "err" in reply, reply
        return t

    def dd(bs="1M"):
        t0 = time.perf_counter()
        subprocess.run(["dd", "if=" + src, "of=" + dd_target, "bs=" + bs, "status=none"], check=True)
        return time.perf_counter() - t0

    def dd_whole():  # one 50 MB buffer, as the command holds the whole file
        return dd("50M")

    ours(), refused(), dd(), dd_whole()
    slow_runs = min(runs, 3)  # each whole call reads ~180 MB of JSON text
    t_ours = median_time(ours, slow_runs)
    t_refused = median_time(refused, slow_runs)
    t_dd = median_time(dd, runs)
    t_dd_whole = median_time(dd_whole, runs)
    with open(target, "rb") as f:
        assert f.read() == data
    t_inproc = inprocess_ms(exe, "save", os.path.join(work, "save", "inprocess.pdf"), size, runs)
    return t_ours, t_refused, t_dd, t_dd_whole, t_inproc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keep", help="work in this folder and keep it")
    a = ap.parse_args()
    if not os.access(HEADLESS, os.X_OK):
        sys.exit("build the project first: %s is missing" % HEADLESS)
    for tool in ("zip", "unzip", "qpdf", "find", "dd"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    work = a.keep or tempfile.mkdtemp(prefix="qs-bench-")
    os.makedirs(work, exist_ok=True)
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    exe = build_inprocess(work)
    app = Headless(home)
    try:
        z_ours, z_info = bench_zip(app, work, a.runs)
        s_ours, s_find, s_inproc = bench_scan(app, exe, work, a.runs)
        w_ours, w_refused, w_dd, w_dd_whole, w_inproc = bench_save(app, exe, work, a.runs)
    finally:
        app.close()
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)

    def row(name, ours, ref, refname, target):
        ratio = ours / ref
        verdict = "meets" if ratio <= target else "MISSES"
        print("%-34s %9.1f ms  %-22s %9.1f ms  ratio %5.2f  (target <= %.1f: %s)"
              % (name, ours * 1e3, refname, ref * 1e3, ratio, target, verdict))

    print()
    row("export_zip (200 MB of PDF)", z_ours, z_info, "zip -r -6", 1.0)
    row("list_pdfs_in_folder (20,000 files)", s_ours, s_find, "find -iname '*.pdf'", 2.0)
    row("  the same, in process", s_inproc, s_find, "find -iname '*.pdf'", 2.0)
    row("save_pdf_bytes (50 MB), in process", w_inproc, w_dd, "dd bs=1M", 2.0)
    row("  the same", w_inproc, w_dd_whole, "dd bs=50M", 2.0)
    row("save_pdf_bytes (50 MB), whole call", w_ours, w_dd, "dd bs=1M", 2.0)
    print("  (of the whole call, the same request refused right after decoding its arguments takes %.1f ms)"
          % (w_refused * 1e3))

if __name__ == "__main__":
    main()
