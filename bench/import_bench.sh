#!/usr/bin/env bash
# Folder import through the page in the real window (under Xvfb): its read +
# MD5 of 40 PDF files / 200 MB against md5sum of the same files, interleaved,
# 5 pairs, median of the ratios (goal <= 1.0). --pairs 0 runs the former
# report instead (headless Chromium and one window run, every stage).
#   bench/import_bench.sh [--mb N] [--files N] [--pairs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" --target quillstone-probe quillstone-headless >/dev/null
source "$root/tests/window/xvfb.sh"
start_display
node "$root/bench/import/run.mjs" --window "$@" --pairs 5
