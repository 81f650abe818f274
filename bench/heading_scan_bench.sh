#!/usr/bin/env bash
# The chapter drafting panel's heading scan of a 300-page Chinese PDF in the
# real window (under Xvfb), from the click on "标题补全" to its final status
# line, against pdf.js reading the text of every page of the same file in the
# same window. Target: the scan adds under 20% to plain extraction.
# Overlay scrollbars are off: under Xvfb the window draws with software GL,
# and their fade-out after every change of the panel keeps all cores busy
# for seconds, which slows whatever runs next (GTK_OVERLAY_SCROLLING=1 keeps
# them).
#   [ROUNDS=5] bench/heading_scan_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pages=300 rounds=${ROUNDS:-5}
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
chapters=$(node "$root/bench/heading_detection/tender.mjs" "$home/docs/tender.pdf" $pages | python3 -c 'import json,sys; print(json.load(sys.stdin)["chapters"])')
node "$root/bench/heading_detection/tender.mjs" "$home/docs/small.pdf" 2 >/dev/null
pid=$(create_project bench)
big=$(import_doc "$pid" tender.pdf $pages)
small=$(import_doc "$pid" small.pdf 2)
export GTK_OVERLAY_SCROLLING=${GTK_OVERLAY_SCROLLING:-0}
out=$(run_probe "$root/bench/heading_scan_window.js" "s/BIG/$big/g; s/SMALL/$small/g; s/PAGES/$pages/g; s/ROUNDS/$rounds/g")
echo "window: ${out:-no result}"
[[ -n $out ]] || exit 1
python3 - "$out" "$chapters" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
if 'error' in r:
    sys.exit('probe failed: ' + r['error'])
ratio = r['scan_ms'] / r['reference_ms']
print(f"heading scan of a {r['pages']}-page Chinese PDF in the window (median of {len(r['scan'])} rounds):")
print(f"  drafting panel, click to final status:  {r['scan_ms']:.0f} ms  ({r['drafts']} chapter drafts)")
print(f"  pdf.js getPage + getTextContent:        {r['reference_ms']:.0f} ms")
print(f"  ratio x{ratio:.3f}: the scan adds {(ratio - 1) * 100:.1f}% (target < 20%)")
print(f"  round by round x{r['paired_ratio']:.3f}; best runs {min(r['scan']):.0f} vs {min(r['reference']):.0f} ms")
print(f"  during a scan: {r['changes']} changes of the panel, {r['frames']} frames drawn")
if r['drafts'] != int(sys.argv[2]):
    sys.exit(f"the scan found {r['drafts']} chapters, the document has {sys.argv[2]}")
PY
