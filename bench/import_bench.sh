#!/usr/bin/env bash
# Folder import through the page, in headless Chromium and in the real window
# (under Xvfb), against md5sum of the same files.
#   bench/import_bench.sh [--mb N] [--files N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" --target quillstone-probe quillstone-headless >/dev/null
source "$root/tests/window/xvfb.sh"
start_display
node "$root/bench/import/run.mjs" --window "$@"
