#!/usr/bin/env bash
# Folder import through the page in the real window (under Xvfb).
#
# By default: the whole folder import of 1,000 PDF files (500 MB), from the
# click to the end of the run, against md5sum + qpdf --show-npages of the
# same files, interleaved, 5 pairs, median of the ratios (goal <= 1.2); warm,
# then cold (the page cache dropped before each side, when this runs as root
# and /proc/sys/vm/drop_caches is writable).
#   bench/import_bench.sh [--mb N] [--files N] [--pairs N] [--warm-only]
#
# --facts: the former measure instead, the window's read + MD5 of 40 PDF
# files / 200 MB against md5sum, interleaved (--pairs 0: headless Chromium
# and one window run, every stage).
#   bench/import_bench.sh --facts [--mb N] [--files N] [--pairs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" --target quillstone-probe quillstone-headless >/dev/null
source "$root/tests/window/xvfb.sh"
start_display
args=()
facts=0
warm_only=0
for a in "$@"; do
  case $a in
    --facts) facts=1 ;;
    --warm-only) warm_only=1 ;;
    *) args+=("$a") ;;
  esac
done
if ((facts)); then
  # The first of a repeated option counts: the caller's come first.
  node "$root/bench/import/run.mjs" "${args[@]}" --window --pairs 5
  exit 0
fi
node "$root/bench/import/run.mjs" "${args[@]}" --window --native --files 1000 --mb 500 --pairs 5
if ((!warm_only)); then
  if [[ -w /proc/sys/vm/drop_caches ]] && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    node "$root/bench/import/run.mjs" "${args[@]}" --window --native --cold --files 1000 --mb 500 --pairs 5
  else
    echo "cold: skipped, the page cache cannot be dropped here (/proc/sys/vm/drop_caches not writable)"
  fi
fi
