#!/usr/bin/env bash
# The drafting panel's heading scan of a 1,000-page Chinese PDF printed by
# Chromium with the Noto CJK fonts (bench/heading_detection/chromium_tender.py)
# in the real window (under Xvfb), from the click on "标题补全" to its final
# status line, against `pdftotext` of the same pages. Each pair starts the
# window afresh (a warm-up scan of a 100-page file of the same kind first,
# then the measured one) and runs pdftotext right after it; the ratio printed
# is the median of the pairs' ratios. With each scan: the longest time the
# page's event loop could not turn (bounds the longest main-thread task), the
# frames drawn and the changes of the panel; and, for each stall over
# 100 ms, the CPU time the web process's main thread had over it
# (bench/main_thread_cpu.py samples it every 2 ms), which tells a long task
# (the thread ran for most of the stall) from the OS not running the web
# process (wall time without CPU time). Target: at most x1.5 with no
# stall over 100 ms, quiet and under load.
# The stalls in the AFTER_MS ms after the final status, while the drafts
# found are drawn, are listed apart with their CPU time. The scan reads its
# pages in a web process of its own: the CPU time is the window's web
# process's, and the peak RSS and mappings of the window's process and of
# the scans' processes are printed (sampled every 500 ms).
# The scan's process is kept by the window between its scans: its RSS and
# mappings at the end of each pair (AFTER_MS after the final status, the
# scan's documents dropped) are printed as well.
# REF=BUILD_DIR runs the same scan with another build's window in each
# pair, right before this one's (A B A B ...): both are printed against the
# pair's pdftotext, and the median of the pairs' ratios of this build's scan
# to the other's.
# BUSY=N starts N busy loops for the run (killed at its end), to measure
# under load. SPLIT=1 tells the tasks inside each stall apart: the page runs
# a loop of messages to itself beside the scan (each a task; every gap over
# SPLIT_MS between two is listed, "frame" where the rendering update ran in
# it), and `perf record` samples the main thread, so that each gap's CPU
# time is split by kind of work (JS code, JSC and its GC, WebCore, paint,
# kernel, WebKit's memory poll reading smaps). The ping loop keeps the main
# thread busy: the scan's times of a SPLIT run are not the benchmark's.
#   [PAIRS=5] [PAGES=1000] [BUSY=0] [AFTER_MS=1500] [SPLIT=0] [SPLIT_MS=8] [REF=BUILD_DIR]
#     bench/heading_scan_pdftotext_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pairs=${PAIRS:-5} pages=${PAGES:-1000} busy=${BUSY:-0} after_ms=${AFTER_MS:-1500}
split=${SPLIT:-0} split_ms=${SPLIT_MS:-8} ref=${REF:-}
[[ -z $ref || -x $ref/quillstone-probe ]] || { echo "REF: no quillstone-probe in $ref"; exit 1; }
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
loops=()
stop_loops() { ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null; loops=(); }
sampler=
stop_sampler() { [[ -n $sampler ]] && kill "$sampler" 2>/dev/null && { wait "$sampler" 2>/dev/null || true; }; sampler=; }
trap 'stop_loops; stop_sampler; rm -rf "$home"; stop_display' EXIT
make_tender() { python3 "$root/bench/heading_detection/chromium_tender.py" "$home/docs/$1" "$2"; }
node "$root/bench/heading_detection/tender.mjs" "$home/docs/small.pdf" 2 >/dev/null
make_tender warm.pdf 100 >/dev/null
chapters=$(make_tender big.pdf "$pages" | python3 -c 'import json,sys; print(json.load(sys.stdin)["chapters"])')
pid=$(create_project bench)
small=$(import_doc "$pid" small.pdf 2)
warm=$(import_doc "$pid" warm.pdf 100)
big=$(import_doc "$pid" big.pdf "$pages")
export GTK_OVERLAY_SCROLLING=${GTK_OVERLAY_SCROLLING:-0}
perf_dir=
if [[ $split == 1 ]]; then perf_dir=$home/perf; mkdir -p "$perf_dir"; split_js=true; else split_js=false; fi
nice -n -5 python3 "$root/bench/main_thread_cpu.py" "$home/cpu.log" "$home" $perf_dir &
sampler=$!
for ((i = 0; i < busy; i++)); do (while :; do :; done) & loops+=($!); done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=()
scan_once() {
  run_probe "$root/bench/heading_scan_pdftotext_window.js" "s/BIG/$big/g; s/WARM/$warm/g; s/SMALL/$small/g; s/PAGES/$pages/g; s/AFTER_MS/$after_ms/g; s/SPLIT_MS/$split_ms/g; s/SPLIT/$split_js/g"
}
for ((i = 0; i < pairs; i++)); do
  ref_out=
  if [[ -n $ref ]]; then
    own=$build build=$ref
    ref_out=$(scan_once)
    build=$own
    [[ -n $ref_out ]] || { echo "the REF window: no result in pair $((i + 1))"; exit 1; }
  fi
  out=$(scan_once)
  [[ -n $out ]] || { echo "window: no result in pair $((i + 1))"; exit 1; }
  t0=$(date +%s%N)
  pdftotext "$home/docs/big.pdf" /dev/null
  t1=$(date +%s%N)
  results+=("$out"$'\x1f'"$ref_out"$'\x1f'"$(((t1 - t0) / 1000000))"$'\x1f'"$(cut -d' ' -f1 /proc/loadavg)")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
stop_loops
stop_sampler
PYTHONPATH=$root/bench python3 - "$chapters" "$load_before" "$load_after" "$busy" "$home/cpu.log" "$perf_dir" "${results[@]}" <<'PY'
import json, statistics, sys
from main_thread_cpu import cpu_split, load, load_memory, load_perf, stall_cpu, top_symbols
chapters, before, after, busy, cpu_log, perf_dir = sys.argv[1:7]
samples = load(cpu_log)
perf = load_perf(perf_dir) if perf_dir else []
rows = []
def tasks(s):
    # The stall's gaps between the page's pings, each with its CPU time and
    # what that went to.
    out = []
    for t in s.get('tasks', []):
        c = stall_cpu(samples, t['from'], t['to'])
        line = (f"        {t['from'] - s['from']:5.0f} ms in: {t['to'] - t['from']:4.0f} ms wall / "
                + ('?' if c is None else f'{c:.0f}') + ' ms CPU' + (' [frame]' if t['frame'] else ''))
        if perf:
            line += f": {cpu_split(perf, t['from'], t['to'], c)}  ({top_symbols(perf, t['from'], t['to'])})"
        out.append(line)
    return out
def result(probe):
    r = json.loads(probe)
    if isinstance(r, str):
        r = json.loads(r)
    if 'error' in r:
        sys.exit('probe failed: ' + r['error'])
    return r
ref_rows = []
for arg in sys.argv[7:]:
    probe, ref_probe, ref, load = arg.split('\x1f')
    rows.append((result(probe), int(ref), load))
    if ref_probe:
        ref_rows.append(result(ref_probe))
pages = rows[0][0]['pages']
print(f"heading scan of a {pages}-page Chromium-printed Chinese PDF ({chapters} chapters) against pdftotext, "
      f"{len(rows)} pairs, {busy} busy loops, load {before} -> {after}:")
def show(r, ref, load, label):
    print(f"  {label} {r['ms']:7.0f} ms (longest stall {r['longest']:5.0f} ms, {r['frames']} frames, {r['changes']} panel changes, "
          f"{r['drafts']} drafts)  pdftotext {ref:6d} ms  x{r['ms'] / ref:.2f}  load {load}")
    if 'over100' in r:
        print(f"    {r['over100']} stalls over 100 ms ({r.get('over100Drawing', 0)} while the preview drew its page); "
              f"the longest at {r['longestAt']:.0f} ms, status then: {r['longestStatus']}")
    if 'stalls' in r:
        cpu = [stall_cpu(samples, s['from'], s['to']) for s in r['stalls']]
        r['over100Cpu'] = sum(1 for c in cpu if c is not None and c > 100)
        listed = ', '.join(f"at {s['at']:.0f} ms {s['to'] - s['from']:.0f} ms wall / "
                           + ('?' if c is None else f'{c:.0f}') + ' ms CPU' + (' (drawing)' if s['drawing'] else '')
                           for s, c in zip(r['stalls'], cpu))
        print(f"    main thread: {len(r['stalls'])} stalls over 100 ms by wall clock, {r['over100Cpu']} with over 100 ms "
              f"of its own CPU time" + (f": {listed}" if listed else ''))
        for s in r['stalls']:
            if s.get('tasks'):
                print(f"      the stall at {s['at']:.0f} ms, its tasks:")
                print('\n'.join(tasks(s)))
    if 'after' in r:
        cpu = [stall_cpu(samples, s['from'], s['to']) for s in r['after']]
        r['afterCpu'] = sum(1 for c in cpu if c is not None and c > 100)
        listed = ', '.join(f"{s['to'] - s['from']:.0f} ms wall / " + ('?' if c is None else f'{c:.0f}') + ' ms CPU'
                           for s, c in zip(r['after'], cpu))
        print(f"    after the final status (the drafts drawn): {len(r['after'])} stalls over 100 ms by wall clock, "
              f"{r['afterCpu']} with over 100 ms of main-thread CPU" + (f": {listed}" if listed else ''))
        for s in r['after']:
            if s.get('tasks'):
                print(f"      the stall at {s['at']:.0f} ms, its tasks:")
                print('\n'.join(tasks(s)))
for i, (r, ref, load) in enumerate(rows):
    if ref_rows:
        show(ref_rows[i], ref, load, 'REF scan')
    show(r, ref, load, 'scan')
print(f"  last status: {rows[-1][0]['status']}")
print(f"  median scan {statistics.median(r['ms'] for r, _, _ in rows):.0f} ms, "
      f"pdftotext {statistics.median(ref for _, ref, _ in rows):.0f} ms, "
      f"longest stall median {statistics.median(r['longest'] for r, _, _ in rows):.0f} ms (max {max(r['longest'] for r, _, _ in rows):.0f} ms)")
if all('over100Cpu' in r for r, _, _ in rows):
    print(f"  stalls over 100 ms in all scans: {sum(len(r['stalls']) for r, _, _ in rows)} by wall clock, "
          f"{sum(r['over100Cpu'] for r, _, _ in rows)} with over 100 ms of main-thread CPU; "
          f"scans without a stall over 100 ms: {sum(1 for r, _, _ in rows if not r['stalls'])} of {len(rows)} by wall clock, "
          f"{sum(1 for r, _, _ in rows if not r['over100Cpu'])} of {len(rows)} by CPU")
if all('afterCpu' in r for r, _, _ in rows):
    print(f"  after the final status: {sum(len(r['after']) for r, _, _ in rows)} stalls over 100 ms by wall clock, "
          f"{sum(r['afterCpu'] for r, _, _ in rows)} with over 100 ms of main-thread CPU")
mem = load_memory(cpu_log)
for kind, what in (('window', "the window's web process"), ('scan', "the scans' own processes")):
    found = [v for (k, _), v in mem.items() if k == kind]
    if found:
        print(f"  {what} ({len(found)}): peak RSS " + ', '.join(f'{v[0] / 1024:.0f}' for v in found) + ' MB, peak mappings '
              + ', '.join(str(v[1]) for v in found) + ', at the end ' + ', '.join(f'{v[2] / 1024:.0f} MB / {v[3]}' for v in found))
if ref_rows:
    print(f"  REF: median scan {statistics.median(r['ms'] for r in ref_rows):.0f} ms, median of the pairs' ratios "
          f"x{statistics.median(r['ms'] / ref for r, (_, ref, _) in zip(ref_rows, rows)):.2f} of pdftotext; this build's "
          f"scan to REF's: median x{statistics.median(r['ms'] / q['ms'] for (r, _, _), q in zip(rows, ref_rows)):.2f}; "
          f"REF's scans with a stall of over 100 ms of main-thread CPU: "
          f"{sum(1 for r in ref_rows if r.get('over100Cpu'))} of {len(ref_rows)}")
print(f"{pages} pages: median of the pairs' ratios x{statistics.median(r['ms'] / ref for r, ref, _ in rows):.2f} (target: at most x1.5)")
PY
