#!/usr/bin/env bash
# The web process's memory around "全部导出" in the real window (under Xvfb):
# four PDF files of 25 MB (100 MB in all) cut into 40 chapters of two
# packages. The process's resident size is read at rest before the first
# run, and in each round just before the click, as the run ends and after a
# quiet spell; the ratio printed is the median of the rounds' after : before
# (the first round's before is the window at rest). Target: once the run has
# ended the process is within 100 MB of its size before the run.
#   [ROUNDS=5] [SETTLE_MS=5000] bench/export_memory_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${ROUNDS:-5} settle=${SETTLE_MS:-5000}
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
for i in 1 2 3 4; do node "$root/bench/make_big_pdf.mjs" "$home/docs/part-$i.pdf" 100 25 >/dev/null; done
# The project: two disciplines, each file cut into ten chapters of ten pages,
# the first two files' chapters classified to one discipline, the others' to
# the other.
python3 - "$build/quillstone-headless" "$home/docs" <<'PY'
import json, os, subprocess, sys
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
def call(cmd, **args):
    p.stdin.write(json.dumps({'id': 1, 'cmd': cmd, 'args': args}) + '\n'); p.stdin.flush()
    r = json.loads(p.stdout.readline())
    if 'err' in r: sys.exit(f'{cmd}: {r["err"]}')
    return r['ok']
project = call('create_project', name='导出内存', templateId=None)
disciplines = [call('create_discipline', projectId=project['id'], name=n) for n in ('电气', '暖通')]
for i in range(1, 5):
    path = os.path.join(sys.argv[2], f'part-{i}.pdf')
    doc = call('import_pdf', projectId=project['id'], filePath=path, fileName=f'part-{i}.pdf', pageCount=100, fileSize=os.path.getsize(path), md5=f'part-{i}')
    drafts = [{'name': f'第{i}-{c + 1}章', 'startPage': c * 10 + 1, 'endPage': c * 10 + 10, 'sectionType': 'unassigned'} for c in range(10)]
    for s in call('save_section_drafts', sourceDocumentId=doc['id'], replaceExisting=True, drafts=drafts):
        call('update_section_classification', id=s['id'], classificationLevel='discipline', disciplineId=disciplines[(i - 1) // 2]['id'], subdisciplineId=None)
p.stdin.close(); p.wait()
PY
# The resident size of this window's web process (the one whose HOME is
# $home), written to $home/rss as "SEQUENCE KB" ten times a second for the
# page to read.
python3 "$root/bench/rss_sampler.py" "$home/rss" "$home" &
sampler=$!
trap 'kill $sampler 2>/dev/null; rm -rf "$home"; stop_display' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
out=$(run_probe "$root/bench/export_memory_window.js" "s|RSSFILE|$home/rss|g; s|OUTDIR|$home/out|g; s/ROUNDS/$rounds/g; s/SETTLE/$settle/g")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "window: ${out:-no result}"
[[ -n $out ]] || exit 1
python3 - "$out" "$load_before" "$load_after" "$home/out" <<'PY'
import json, os, sys
r = json.loads(sys.argv[1])
if 'error' in r:
    sys.exit('probe failed: ' + r['error'])
files = sum(len(f) for _, _, f in os.walk(sys.argv[4]))
size = sum(os.path.getsize(os.path.join(d, n)) for d, _, fs in os.walk(sys.argv[4]) for n in fs) / 2**20
if files != 40: sys.exit(f'the export wrote {files} files, expected 40')
med = lambda xs: sorted(xs)[len(xs) // 2]
mb = lambda kb: kb / 1024
rounds = r['rounds']
print(f'web process memory around "全部导出" of 40 chapters ({size:.0f} MiB written), {len(rounds)} rounds, load {sys.argv[2]} -> {sys.argv[3]}:')
for i, x in enumerate(rounds):
    print(f"  round {i + 1}: before {mb(x['before']):.0f} MiB, peak {mb(x['peak']):.0f}, at the end {mb(x['end']):.0f}, after {r['settle_ms'] / 1000:.0f} s {mb(x['settled']):.0f}  ({x['ms']:.0f} ms)")
print(f"  at rest before the first run {mb(r['idle']):.0f} MiB; after the last run {mb(rounds[-1]['settled']):.0f} MiB ({mb(rounds[-1]['settled'] - r['idle']):+.0f} MiB)")
print(f"  median before {mb(med([x['before'] for x in rounds])):.0f} MiB, peak {mb(med([x['peak'] for x in rounds])):.0f} MiB")
print(f"  at the end:   x{med([x['end'] / x['before'] for x in rounds]):.2f} of before, {mb(med([x['end'] - x['before'] for x in rounds])):+.0f} MiB (median of the rounds)")
print(f"  after {r['settle_ms'] / 1000:.0f} s:    x{med([x['settled'] / x['before'] for x in rounds]):.2f} of before, {mb(med([x['settled'] - x['before'] for x in rounds])):+.0f} MiB (target: within 100 MB)")
PY
