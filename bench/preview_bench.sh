#!/usr/bin/env bash
# Opening a 100 MB, 500-page PDF in the preview of the real window (under
# Xvfb) until its first page is drawn, against pdf.js opening the same bytes
# already in memory and drawing that page. Target: within 1.5 times.
#   bench/preview_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
node "$root/bench/make_big_pdf.mjs" "$home/docs/big.pdf" 500 100
node "$root/bench/make_big_pdf.mjs" "$home/docs/small.pdf" 2 1
pid=$(create_project bench)
big=$(import_doc "$pid" big.pdf 500)
small=$(import_doc "$pid" small.pdf 2)
cat "$home/docs/big.pdf" >/dev/null
out=$(run_probe "$root/bench/preview_window.js" "s/BIG/$big/g; s/SMALL/$small/g")
echo "window: ${out:-no result}"
[[ -n $out ]] || exit 1
python3 - "$out" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
if 'error' in r:
    sys.exit('probe failed: ' + r['error'])
ratio = r['app_ms'] / r['reference_ms']
print(f"first page of a {r['bytes'] / 2**20:.0f} MB, {r['pages']}-page PDF at scale {r['scale']:.3f} (median of 5):")
print(f"  preview (native read, open, fit, draw): {r['app_ms']:.0f} ms")
print(f"  pdf.js with the bytes in memory:        {r['reference_ms']:.0f} ms")
print(f"  ratio x{ratio:.2f} (target <= 1.5); best runs {min(r['app']):.0f} vs {min(r['reference']):.0f} ms, x{min(r['app']) / min(r['reference']):.2f}")
print(f"  of the difference: the native read takes {r['read_ms']:.0f} ms and the copy that pdf.js can move to its worker {r['copy_ms']:.0f} ms")
PY
