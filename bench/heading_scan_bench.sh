#!/usr/bin/env bash
# The chapter drafting panel's heading scan of a Chinese PDF in the real
# window (under Xvfb), from the click on "标题补全" to its final status line,
# against pdf.js reading the text of every page of the same file in the same
# window (getPage + getTextContent, one page after another), at 100, 300 and
# 1,000 pages. The two sides alternate round by round (scan, extraction,
# scan, …); the ratio printed is the median of the rounds' ratios. Target:
# the scan adds under 20% to plain extraction at every size.
# Overlay scrollbars are off: under Xvfb the window draws with software GL,
# and their fade-out after every change of the panel keeps all cores busy
# for seconds, which slows whatever runs next (GTK_OVERLAY_SCROLLING=1 keeps
# them).
#   [ROUNDS=5] [SIZES="100 300 1000"] bench/heading_scan_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${ROUNDS:-5} sizes=${SIZES:-100 300 1000}
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
node "$root/bench/heading_detection/tender.mjs" "$home/docs/small.pdf" 2 >/dev/null
pid=$(create_project bench)
small=$(import_doc "$pid" small.pdf 2)
export GTK_OVERLAY_SCROLLING=${GTK_OVERLAY_SCROLLING:-0}
summary=()
for pages in $sizes; do
  chapters=$(node "$root/bench/heading_detection/tender.mjs" "$home/docs/tender-$pages.pdf" "$pages" | python3 -c 'import json,sys; print(json.load(sys.stdin)["chapters"])')
  big=$(import_doc "$pid" "tender-$pages.pdf" "$pages")
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  out=$(run_probe "$root/bench/heading_scan_window.js" "s/BIG/$big/g; s/SMALL/$small/g; s/PAGES/$pages/g; s/ROUNDS/$rounds/g")
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  [[ -n $out ]] || { echo "window: no result at $pages pages"; exit 1; }
  line=$(python3 - "$out" "$chapters" "$load_before" "$load_after" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
if 'error' in r:
    sys.exit('probe failed: ' + r['error'])
ratio = r['paired_ratio']
print(f"heading scan of a {r['pages']}-page Chinese PDF in the window ({len(r['scan'])} pairs, load {sys.argv[3]} -> {sys.argv[4]}):", file=sys.stderr)
print(f"  drafting panel, click to final status:  median {r['scan_ms']:.0f} ms  ({r['drafts']} chapter drafts)", file=sys.stderr)
print(f"  pdf.js getPage + getTextContent:        median {r['reference_ms']:.0f} ms", file=sys.stderr)
print(f"  rounds: scan {r['scan']} / extraction {r['reference']}", file=sys.stderr)
print(f"  during the last scan: {r['changes']} changes of the panel, {r['frames']} frames drawn", file=sys.stderr)
if r['drafts'] != int(sys.argv[2]):
    sys.exit(f"the scan found {r['drafts']} chapters, the document has {sys.argv[2]}")
print(f"{r['pages']:>5} pages: x{ratio:.3f} (scan adds {(ratio - 1) * 100:+.1f}%)")
PY
)
  echo "  median of the rounds' ratios: $line"
  summary+=("$line")
done
echo "heading scan against pdf.js text extraction, same window (target: under +20% at every size):"
printf '  %s\n' "${summary[@]}"
