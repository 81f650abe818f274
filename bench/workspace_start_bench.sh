#!/usr/bin/env bash
# Start to workspace in the real window (under Xvfb): the time from launching
# the executable on a remembered project of 1,000, 10,000 and 20,000 documents
# (recorded through the headless backend, every tenth with three chapters;
# their files are missing, so each row gets its stale mark) until the
# workspace shows the documents with their stale marks, against the same
# start on a remembered empty project, and the longest stall of the page's
# main thread (the longest gap between two turns of its event loop) from the
# page's load until the marks are shown. For each stall over 100 ms, the CPU
# time the web process's main thread had in it (bench/main_thread_cpu.py
# samples it every 2 ms), which tells a long task of the page (the thread ran
# for most of the stall) from the OS not running the web process.
# Runs interleaved (empty, 1,000, 10,000, 20,000, empty, …), PAIRS rounds,
# median of the ratios to the empty project's time of the same round.
# SIZES (a space-separated list of document counts) replaces 1,000, 10,000
# and 20,000, e.g. SIZES=20000 for the largest against the empty project only.
#   [SIZES="N ..."] bench/workspace_start_bench.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pairs=${2:-5}
read -r -a sizes <<<"${SIZES:-1000 10000 20000}"
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
sampler=
trap '[[ -n $sampler ]] && kill "$sampler" 2>/dev/null; rm -rf "$home"; stop_display' EXIT
declare -A ids
ids[0]=$(create_project empty)
for n in "${sizes[@]}"; do
  ids[$n]=$(create_project "p$n")
  mkdir -p "$home/docs/$n"
  python3 "$root/tests/window/record_documents.py" "$build/quillstone-headless" "${ids[$n]}" "$home/docs/$n" "$n" >/dev/null
  python3 "$root/bench/record_chapters.py" "$build/quillstone-headless" "$XDG_CONFIG_HOME/com.brackwater.quillstone/quillstone.db" "${ids[$n]}" 10 >/dev/null
done
remember() { echo "localStorage.setItem('quillstone:last-project-id', '$1'); return 1;" >"$home/remember.js"; timeout 120 "$build/quillstone-probe" --script "$home/remember.js" >/dev/null 2>&1; }
cat >"$home/measure.js" <<'JS'
let stall = 0;
// The stalls over 100 ms, in epoch ms.
const stalls = [];
let running = true;
let last = performance.now();
const tick = () => {
  const now = performance.now();
  stall = Math.max(stall, now - last);
  if (now - last > 100) stalls.push([performance.timeOrigin + last, performance.timeOrigin + now]);
  last = now;
  if (running) setTimeout(tick, 0);
};
setTimeout(tick, 0);
const wait = async (test) => {
  const end = Date.now() + 600000;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
};
await wait(() => window.__quillstone);
const docs = window.__quillstone.documentStore;
const want = Number('__COUNT__');
await wait(() => document.querySelector('.workspace') && docs.documents.value.length === want);
const listed = Date.now();
if (want > 0) await wait(() => docs.staleDocIds.value.size === want && document.querySelector('.stale-mark'));
const marked = Date.now();
running = false;
localStorage.setItem('quillstone:last-project-id', '__NEXT__');
return { listed, marked, stall: Math.round(stall), stalls };
JS
order=(0 "${sizes[@]}")
run() { # COUNT NEXT_COUNT -> ms from launch to listed and to marked, longest stall in ms, stalls over 100 ms (from-to in epoch ms, comma-separated)
  sed -e "s/__COUNT__/$1/" -e "s/__NEXT__/${ids[$2]}/" "$home/measure.js" >"$home/run.js"
  local t0; t0=$(date +%s%3N)
  local out; out=$(timeout 900 "$build/quillstone-probe" --script "$home/run.js" 2>/dev/null | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
  [[ -n $out ]] || { echo "no result for $1 documents" >&2; exit 1; }
  python3 -c 'import json,sys; v=json.loads(sys.argv[1]); t=int(sys.argv[2]); print(v["listed"]-t, v["marked"]-t, v["stall"], ",".join(f"{a:.1f}-{b:.1f}" for a, b in v["stalls"]) or "-")' "$out" "$t0"
}
nice -n -5 python3 "$root/bench/main_thread_cpu.py" "$home/cpu.log" "$home" &
sampler=$!
echo "load before: $(cat /proc/loadavg)"
remember "${ids[0]}"
rows=()
for i in $(seq "$pairs"); do
  row=""
  for k in "${!order[@]}"; do
    n=${order[$k]} next=${order[$(((k + 1) % ${#order[@]}))]}
    row+="$n:$(run "$n" "$next" | tr ' ' ':') "
  done
  echo "round $i: $row"
  rows+=("$row")
done
echo "load after:  $(cat /proc/loadavg)"
kill "$sampler" 2>/dev/null
sampler=
PYTHONPATH=$root/bench python3 - "$home/cpu.log" "${rows[@]}" <<'PY'
import statistics, sys
from main_thread_cpu import load, stall_cpu
samples = load(sys.argv[1])
per = {}
# Each stall over 100 ms: its wall time and the main thread's CPU time in it.
long_ones = {}
for row in sys.argv[2:]:
    cells = {}
    for c in row.split():
        n, listed, marked, stall, spans = c.split(':')
        cells[n] = [int(listed), int(marked), int(stall)]
        for span in ([] if spans == '-' else spans.split(',')):
            a, b = (float(x) for x in span.split('-'))
            long_ones.setdefault(n, []).append((b - a, stall_cpu(samples, a, b)))
    ref = cells['0'][1]
    for n in cells:
        per.setdefault(n, []).append((cells[n][0], cells[n][1], cells[n][1] / ref, cells[n][2]))
empty = per.pop('0')
print(f"empty project: median {statistics.median(x[1] for x in empty) / 1000:.2f} s from launch to the workspace, "
      f"longest main-thread stall median {statistics.median(x[3] for x in empty)} ms (max {max(x[3] for x in empty)} ms)")
for n, v in per.items():
    print(f"{int(n):>6,} documents: listed {statistics.median(x[0] for x in v) / 1000:.2f} s, stale marks shown "
          f"{statistics.median(x[1] for x in v) / 1000:.2f} s (marks after the list "
          f"{statistics.median(x[1] - x[0] for x in v) / 1000:.2f} s); median ratio to the empty project x{statistics.median(x[2] for x in v):.2f}; "
          f"longest main-thread stall median {statistics.median(x[3] for x in v)} ms (max {max(x[3] for x in v)} ms)")
for n in ['0'] + list(per):
    found = long_ones.get(n, [])
    listed = ', '.join(f"{wall:.0f} ms wall / " + ('?' if cpu is None else f'{cpu:.0f}') + ' ms CPU' for wall, cpu in found)
    cpus = [cpu for _, cpu in found if cpu is not None]
    print(f"{int(n):>6,} documents: {len(found)} stalls over 100 ms by wall clock in all rounds, "
          f"{sum(1 for c in cpus if c > 100)} with over 100 ms and {sum(1 for c in cpus if c > 200)} with over 200 ms "
          f"of the web process's main-thread CPU (most in one: " + (f"{max(cpus):.0f} ms" if cpus else '-') + ")"
          + (f": {listed}" if listed else ''))
PY
