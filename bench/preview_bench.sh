#!/usr/bin/env bash
# Opening a large 500-page PDF (25, 100 and 200 MB) in the preview of the real
# window (under Xvfb) until its first page is drawn, against pdf.js opening
# the same bytes already in memory and drawing that page, interleaved, 5 pairs
# per size, median of the ratios (goal <= 1.5); and the web process's memory
# while the big file is shown, above its level with the small one (goal <= 2x
# the file).
#   bench/preview_bench.sh [BUILD_DIR] [SIZES_MB...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(25 100 200)
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
node "$root/bench/make_big_pdf.mjs" "$home/docs/small.pdf" 2 1
echo "load before: $(cat /proc/loadavg)"
for mb in "${sizes[@]}"; do
  rm -rf "$home/.config" "$home/marks"
  mkdir -p "$home/marks"
  node "$root/bench/make_big_pdf.mjs" "$home/docs/big.pdf" 500 "$mb"
  pid=$(create_project bench)
  big=$(import_doc "$pid" big.pdf 500)
  small=$(import_doc "$pid" small.pdf 2)
  cat "$home/docs/big.pdf" >/dev/null
  cat "$root/bench/window_page.js" "$root/bench/preview_window.js" |
    sed -e "s/BIG/$big/g; s/SMALL/$small/g; s/PAIRS/5/g; s|MARKS|$home/marks|g" >"$home/probe.js"
  timeout 900 "$build/quillstone-probe" --script "$home/probe.js" >"$home/probe.out" 2>/dev/null &
  probe=$!
  # The web process's resident memory at each of the page's marks.
  for m in idle shown; do
    while [[ ! -e $home/marks/$m ]] && kill -0 $probe 2>/dev/null; do sleep 0.05; done
    app=$(pgrep -P $probe -x quillstone-prob | head -n1 || true)
    web=$(pgrep -P "${app:-$probe}" -x WebKitWebProces | head -n1 || true)
    awk '/^VmRSS/ {print $2}' "/proc/$web/status" >"$home/marks/$m.kb" 2>/dev/null || echo 0 >"$home/marks/$m.kb"
    touch "$home/marks/$m.ack"
  done
  wait $probe || true
  out=$(grep '^PROBE-RESULT ' "$home/probe.out" | cut -d' ' -f2- || true)
  [[ -n $out ]] || { echo "no result for $mb MB"; exit 1; }
  python3 - "$out" "$(cat "$home/marks/idle.kb")" "$(cat "$home/marks/shown.kb")" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
if 'error' in r:
    sys.exit('probe failed: ' + r['error'])
idle, shown = int(sys.argv[2]) * 1024, int(sys.argv[3]) * 1024
mb = r['bytes'] / 2**20
print(f"first page of a {mb:.0f} MB, {r['pages']}-page PDF at scale {r['scale']:.3f}:")
for i, (a, b) in enumerate(zip(r['app'], r['reference']), 1):
    print(f"  pair {i}: preview {a:6.0f} ms   pdf.js from memory {b:6.0f} ms   x{a / b:.2f}")
print(f"  median ratio x{r['ratio']:.2f} (goal <= 1.5)")
print(f"  web process while shown: {(shown - idle) / 2**20:.0f} MB above idle = x{(shown - idle) / r['bytes']:.2f} of the file (goal <= 2)")
PY
done
echo "load after: $(cat /proc/loadavg)"
