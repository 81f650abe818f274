#!/usr/bin/env bash
# Saving 50 MB from the page in the real window (under Xvfb): the bytes
# staged by the web process's helper and written by `save_pdf_bytes`, against
# `dd bs=1M` of the same bytes into a file beside it. Sides interleaved
# (one window run, then dd), 5 pairs, median of the ratios; the longest
# round trip of small calls made while each save runs shows whether the UI
# process's main loop was held up.
#   bench/save_bench.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pairs=${2:-5}
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$home/docs/big.bin"
mkdir -p "$home/out"
cat "$home/docs/big.bin" >/dev/null
echo "load before: $(cat /proc/loadavg)"
results=()
for i in $(seq "$pairs"); do
  rm -f "$home/out/"*
  out=$(run_probe "$root/bench/save_window.js" "s|FILE|$home/docs/big.bin|g; s|OUT|$home/out/page.bin|g")
  [[ -n $out ]] || { echo "no result from the window"; exit 1; }
  cmp -s "$home/docs/big.bin" "$home/out/page.bin" || { echo "saved bytes differ"; exit 1; }
  sync -f "$home/out" 2>/dev/null || true
  t0=$(date +%s%N)
  dd if="$home/docs/big.bin" of="$home/out/dd.bin" bs=1M status=none
  t1=$(date +%s%N)
  results+=("$out $(( (t1 - t0) / 1000 ))")
done
echo "load after:  $(cat /proc/loadavg)"
python3 - "${results[@]}" <<'PY'
import json, statistics, sys
rows = []
for arg in sys.argv[1:]:
    page, dd_us = arg.rsplit(' ', 1)
    r = json.loads(page)
    if 'error' in r:
        sys.exit('probe failed: ' + r['error'])
    rows.append((r['save_ms'], int(dd_us) / 1000, r['longest_call_ms'], r['saved']))
for i, (a, b, longest, saved) in enumerate(rows, 1):
    print(f"pair {i}: page save {a:7.1f} ms   dd bs=1M {b:7.1f} ms   x{a / b:.2f}   longest small call meanwhile {longest:.1f} ms   reply {saved}")
ratio = statistics.median(a / b for a, b, _, _ in rows)
print(f"50 MB saved from the page (stageBytes + save_pdf_bytes) vs dd bs=1M: median ratio x{ratio:.2f} (goal <= 1.5)")
print(f"longest small call while a save ran: median {statistics.median(l for _, _, l, _ in rows):.1f} ms")
PY
