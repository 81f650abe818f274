#!/usr/bin/env bash
# The page -> backend round trip, sequential, in the real window (under
# Xvfb): the front end's client (the web process's direct channel) and the
# message bridge, against the same call dispatched in-process
# (ipc_inprocess). Window and in-process runs interleaved, 5 pairs, median
# of the ratios; goal <= 0.2 ms per call.
#   bench/roundtrip_bench.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pairs=${2:-5}
cmake --build "$build" --target quillstone-probe ipc_inprocess >/dev/null
source "$root/tests/window/xvfb.sh"
start_display
home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
trap 'rm -rf "$home"; stop_display' EXIT
: >"$home/empty.bin"
echo "load before: $(cat /proc/loadavg)"
rows=()
for i in $(seq "$pairs"); do
  win=$(timeout 300 "$build/quillstone-probe" --script "$root/bench/roundtrip_window.js" 2>/dev/null | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
  ref=$("$build/ipc_inprocess" "$home" "$home/empty.bin")
  [[ -n $win ]] || { echo "no result from the window"; exit 1; }
  rows+=("$win|$ref")
done
echo "load after:  $(cat /proc/loadavg)"
python3 - "${rows[@]}" <<'PY'
import json, statistics, sys
direct, bridge = [], []
for i, row in enumerate(sys.argv[1:], 1):
    w, r = (json.loads(x) for x in row.split('|'))
    ref = r['seq_ms'] / 1000
    direct.append(w['client_ms'] / ref)
    bridge.append(w['bridge_ms'] / ref)
    print(f"pair {i}: client ({w['route']}) {w['client_ms']:.3f} ms   bridge {w['bridge_ms']:.3f} ms   in-process {ref:.3f} ms per call")
print(f"sequential round trip, front end's client vs in-process: median ratio x{statistics.median(direct):.2f}; bridge x{statistics.median(bridge):.2f} (goal: <= 0.2 ms per call)")
PY
