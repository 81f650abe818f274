#!/usr/bin/env bash
# Page round trips and 50 MB transfers in the real window (under Xvfb),
# against the same calls in-process and `cat` of the same file.
#   bench/ipc_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target quillstone-probe ipc_inprocess >/dev/null
source "$root/tests/window/xvfb.sh"
start_display
home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
head -c $((50 * 1024 * 1024)) /dev/urandom >"$home/big.bin"
cat "$home/big.bin" >/dev/null
t0=$(date +%s.%N); cat "$home/big.bin" >/dev/null; t1=$(date +%s.%N)
cat_ms=$(echo "($t1 - $t0) * 1000" | bc -l)
sed -e "s|FILE|$home/big.bin|; s|OUT|$home/out/copy.bin|" "$root/bench/ipc_window.js" >"$home/probe.js"
win=$(timeout 120 "$build/quillstone-probe" --script "$home/probe.js" 2>/dev/null | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
ref=$("$build/ipc_inprocess" "$home" "$home/big.bin")
echo "window:     $win"
echo "in-process: $ref"
python3 - "$win" "$ref" "$cat_ms" <<'PY'
import json, sys
w, r, cat = json.loads(sys.argv[1]), json.loads(sys.argv[2]), float(sys.argv[3])
print(f"sequential round trip: {w['seq_ms']/1000:.3f} ms/call in the window vs {r['seq_ms']/1000:.3f} ms in-process (x{w['seq_ms']/r['seq_ms']:.1f}); target < 0.5 ms")
print(f"1000 concurrent calls: {w['conc_ms']:.1f} ms in the window vs {r['conc_ms']:.1f} ms in-process (x{w['conc_ms']/r['conc_ms']:.1f})")
print(f"read 50 MB (fs plugin): {w['read_ms']:.0f} ms in the window vs {r['read_ms']:.0f} ms in-process vs cat {cat:.0f} ms (x{w['read_ms']/max(cat,1e-3):.1f} of cat); target < 1000 ms")
print(f"send 50 MB Uint8Array to save_pdf_bytes: {w['send_ms']:.0f} ms (reply {w['saved']}); target < 1000 ms")
print(f"framed channel for comparison: read {w['framed_read_ms']:.0f} ms, send {w['framed_send_ms']:.0f} ms")
PY
rm -rf "$home"
