#!/usr/bin/env bash
# Import and export of large PDF files in the real window (under Xvfb), on the
# three kinds of file of bench/make_large_pdfs.py (135 MiB of image pages,
# 143 MiB of pages with large hex strings in an annotation's private data,
# 1,053 text pages):
#   import ("导入文件" of the file)      vs  md5sum + qpdf --show-npages   (goal <= 1.5)
#   export of 3 chapters ("当前导出")   vs  qpdf --pages of the same ranges (goal <= 1.0)
# Pairs interleaved (one window run, then the references), median ratio; the
# longest main-thread stall in the page during each step (goal < 100 ms) and
# the web process's memory before, at its peak and after each step (goal:
# never above the file's size over its level before, back to it after).
#   [PAIRS=5] [SETTLE_MS=3000] bench/large_pdf_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pairs=${PAIRS:-5} settle=${SETTLE_MS:-3000}
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
echo "making the files..."
python3 "$root/bench/make_large_pdfs.py" "$home/docs"
# One project to import into, and one per file with its three chapters.
files=$(PYTHONPATH=$root/tests/window python3 - "$build/quillstone-headless" "$home/docs" <<'PY'
import json, os, sys
from headless_call import Headless
h = Headless(sys.argv[1])
call = h.call
imp = call('create_project', name='导入', templateId=None)
out = {'import_project': imp['id'], 'files': []}
for kind, pages in (('images', 160), ('hexdata', 160), ('text', 1053)):
    path = os.path.join(sys.argv[2], f'{kind}.pdf')
    project = call('create_project', name=f'导出 {kind}', templateId=None)
    d = call('create_discipline', projectId=project['id'], name=kind)
    doc = call('import_pdf', projectId=project['id'], filePath=path, fileName=f'{kind}.pdf', pageCount=pages, fileSize=os.path.getsize(path), md5=kind)
    third = pages // 3
    ranges = [(1, third), (third + 1, 2 * third), (2 * third + 1, pages)]
    for i, (a, b) in enumerate(ranges):
        s = call('create_section', sourceDocumentId=doc['id'], name=f'第{i + 1}章', startPage=a, endPage=b, sectionType='unassigned')
        call('update_section_classification', id=s['id'], classificationLevel='discipline', disciplineId=d['id'], subdisciplineId=None)
    out['files'].append({'kind': kind, 'path': path, 'pages': pages, 'project': project['id'], 'ranges': ranges, 'size': os.path.getsize(path)})
h.close()
print(json.dumps(out))
PY
)
# The resident size of this window's web process, ten times a second.
python3 "$root/bench/rss_sampler.py" "$home/rss" "$home" &
sampler=$!
trap 'kill $sampler 2>/dev/null; rm -rf "$home"; stop_display' EXIT
import_project=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["import_project"])' "$files")
file_list=$(python3 -c 'import json,sys; print(json.dumps([{k: f[k] for k in ("kind", "path", "pages", "project")} for f in json.loads(sys.argv[1])["files"]]))' "$files")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=$home/results
: >"$results"
for i in $(seq "$pairs"); do
  out=$(run_probe "$root/bench/large_pdf_window.js" "s|RSSFILE|$home/rss|g; s|OUTDIR|$home/out|g; s|FILES|$file_list|; s/IMPORT_PROJECT/$import_project/g; s/SETTLE/$settle/g")
  [[ -n $out && $out != *'"error"'* ]] || { echo "window run $i failed: ${out:-no result}"; exit 1; }
  # The references, right after: per file md5sum + qpdf --show-npages, and
  # qpdf --pages of the three ranges.
  ref=$(python3 - "$files" "$home/ref" <<'PY'
import json, os, subprocess, sys, time
files = json.loads(sys.argv[1])['files']
os.makedirs(sys.argv[2], exist_ok=True)
out = {}
for f in files:
    t0 = time.perf_counter()
    subprocess.run(['md5sum', f['path']], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['qpdf', '--show-npages', f['path']], check=True, stdout=subprocess.DEVNULL)
    imp = (time.perf_counter() - t0) * 1000
    t0 = time.perf_counter()
    for n, (a, b) in enumerate(f['ranges']):
        subprocess.run(['qpdf', '--empty', '--pages', f['path'], f'{a}-{b}', '--', os.path.join(sys.argv[2], f'{f["kind"]}-{n}.pdf')], check=True)
    out[f['kind']] = {'import': imp, 'export': (time.perf_counter() - t0) * 1000}
print(json.dumps(out))
PY
)
  echo "{\"window\": $out, \"ref\": $ref}" >>"$results"
  echo "pair $i done"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$files" "$load_before" "$load_after" "$results" <<'PY'
import json, sys
pairs = [json.loads(l) for l in open(sys.argv[4]) if l.strip()]
files = json.loads(sys.argv[1])['files']
med = lambda xs: sorted(xs)[len(xs) // 2]
mib = lambda kb: kb / 1024
print(f'{len(pairs)} interleaved pairs, load {sys.argv[2]} -> {sys.argv[3]}')
for f in files:
    k = f['kind']
    size = f['size'] / 2**20
    print(f"{k} ({size:.1f} MiB, {f['pages']} pages):")
    for stepname, ref, goal in (('import', 'md5sum + qpdf --show-npages', 1.5), ('export', 'qpdf --pages x3', 1.0)):
        w = [p['window'][k][stepname] for p in pairs]
        r = [p['ref'][k][stepname] for p in pairs]
        ratios = [a['ms'] / b for a, b in zip(w, r)]
        print(f"  {stepname}: window {med([x['ms'] for x in w]):.0f} ms vs {ref} {med(r):.0f} ms: median ratio x{med(ratios):.2f} (goal <= {goal})")
        print(f"    longest main-thread stall: median {med([x['stall'] for x in w]):.0f} ms, worst {max(x['stall'] for x in w):.0f} ms (goal < 100)")
        print(f"    web process: before {mib(med([x['before'] for x in w])):.0f} MiB, peak +{mib(med([x['peak'] - x['before'] for x in w])):.0f} MiB (worst +{mib(max(x['peak'] - x['before'] for x in w)):.0f}), "
              f"after {mib(med([x['settled'] - x['before'] for x in w])):+.0f} MiB (goal: peak <= +{size:.0f} MiB, back to before)")
PY
