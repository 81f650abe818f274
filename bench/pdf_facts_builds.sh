#!/usr/bin/env bash
# read_file_facts (countPages) of the 1,053-page text file in two or more
# builds of pdf_file_bench, run in turn (A B A B …): each run is a process
# of its own that starts its helper, reads the file once and then times
# CALLS calls, whose median is that run's figure; each pair of runs gives a
# ratio against the first build, and the median ratio is printed with the
# load before and after.
#   bench/pdf_facts_builds.sh PAIRS BENCH_A BENCH_B [BENCH_C …]   (PAIRS: 5 at least)
#   (CALLS=5 by default; FILE=… keeps the text file, made by BENCH_A if missing)
# A build of an older commit needs this commit's bench/pdf_file_bench.cpp
# (the --facts mode) built there.
set -euo pipefail
pairs=${1:?pairs}
((pairs >= 5)) || pairs=5
shift
(($# >= 2)) || { echo "two builds at least" >&2; exit 2; }
calls=${CALLS:-5}
if [[ -n ${FILE:-} ]]; then
  file=$FILE
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  file=$scratch/text.pdf
fi
"$1" --facts "$file" 0
echo "load before: $(cat /proc/loadavg)"
builds=("$@") runs=()
for ((i = 0; i < pairs; i++)); do
  for k in "${!builds[@]}"; do
    m=$("${builds[k]}" --facts "$file" "$calls" | awk '/^read_file_facts/ { print $2 }' | sort -n |
      awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    runs[k]+="$m "
  done
done
printf '%s\n' "${runs[@]}" | python3 -c '
import statistics, sys
calls, names = sys.argv[1], sys.argv[2:]
rows = [[float(x) for x in line.split()] for line in sys.stdin]
print("%-56s %9s %9s %9s" % ("read_file_facts, 1,053 text pages", "median", "min", "ratio"))
for name, row in zip(names, rows):
    ratio = statistics.median(a / b for a, b in zip(row, rows[0]))
    print("%-56s %7.1fms %7.1fms %8.3fx" % (name, statistics.median(row), min(row), ratio))
print("(%d pairs, %s calls a run; ratio: the median of the pairs against the first build)" % (len(rows[0]), calls))
' "$calls" "$@"
echo "load after: $(cat /proc/loadavg)"
