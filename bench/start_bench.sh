#!/usr/bin/env bash
# Start-up: `scripts/run.sh` with nothing changed against the built
# executable alone, each timed from the command to the window's first log
# line ("Quillstone starting"), under Xvfb with a scratch home folder.
# Sides interleaved; prints each pair, the median ratio and the load.
#   bench/start_bench.sh [PAIRS]   (default 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pairs=${1:-5}
source "$root/tests/window/xvfb.sh"
start_display
home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
trap 'stop_display; rm -rf "$home"' EXIT

# A first run brings the build up to date; every timed run.sh is a later one.
"$root/scripts/deps.sh" >/dev/null
"$root/scripts/build.sh" quillstone quillstone-webext >/dev/null

# Seconds from the start of "$@" to its first log line on standard output.
time_to_first_line() {
  local fifo=$home/out t0 t1 line
  rm -f "$fifo"; mkfifo "$fifo"
  t0=$(date +%s.%N)
  "$@" >"$fifo" 2>/dev/null &
  local app=$!
  while IFS= read -r line; do [[ $line == *"Quillstone starting"* ]] && break; done <"$fifo"
  t1=$(date +%s.%N)
  kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true
  echo "$t1 - $t0" | bc -l
}

dist_before=$(find "$root/dist" -type f -newer "$root/dist/index.html" | wc -l; stat -c %Y "$root/dist/index.html")
ratios=()
printf '%-6s %12s %12s %8s\n' pair run.sh executable ratio
for i in $(seq "$pairs"); do
  a=$(time_to_first_line "$root/scripts/run.sh")
  b=$(time_to_first_line "$root/build/quillstone")
  r=$(echo "$a / $b" | bc -l)
  ratios+=("$r")
  printf '%-6s %11.3fs %11.3fs %7.2fx\n' "$i" "$a" "$b" "$r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}')
printf 'median ratio run.sh / executable: %.2fx\n' "$median"
[[ $dist_before == "$(find "$root/dist" -type f -newer "$root/dist/index.html" | wc -l; stat -c %Y "$root/dist/index.html")" ]] \
  && echo "dist/ untouched" || echo "dist/ was rewritten"
echo "load: $(cat /proc/loadavg)"
