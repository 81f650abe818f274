#!/usr/bin/env bash
# Opening a large 500-page, image-heavy PDF that is not linearised (25, 100
# and 200 MB) in the preview of the real window (under Xvfb) until its first
# page is drawn, against pdf.js opening the same bytes already in memory and
# drawing that page on a canvas shown in the preview's place (goal <= 1.0,
# the same time at every size), and, reported: the same on a canvas not
# shown, the preview opening a 2-page PDF (what any opening costs the
# panel), `pdftoppm -f 1 -l 1 -r 96`; interleaved, PAIRS rounds per size
# (5), medians of the ratios. The web process's memory with the big file
# shown against the small one shown before and after it, in MEMORY_PAIRS
# interleaved pairs (9) after a warm-up, median of the differences (goal:
# below a tenth of the file),
# and after each of ten large documents opened in turn (goal: flat); each
# noted SETTLE ms (2000) after the page is drawn, as the median of
# RSS_SAMPLES readings (5) 200 ms apart (the heaps still give back what the
# drawing left for a while), and once right after the first big drawing.
# Page FAR (400) the same way: the preview after the page field's Enter with
# the file shown at its first page, against pdf.js opening the bytes in
# memory at that page (goal <= 1.5, the same at every size), and `pdftoppm`
# of that page. And the range-open split: pdf.js opening the file by ranges
# alone (the preview's transport without the panel) against from memory, at
# the first page and at page FAR.
# BUSY=N runs N busy loops beside each size's window run (killed at its
# end), to measure under load; the load is printed with each size.
# A run whose probe fails prints the probe's error, the app log's lines on
# the web process and the end of the probe's output, and goes on with the
# next size.
#   [PAIRS=5] [BUSY=0] [FAR=400] bench/preview_bench.sh [BUILD_DIR] [SIZES_MB...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(25 100 200)
pairs=${PAIRS:-5}
mempairs=${MEMORY_PAIRS:-9}
samples=${RSS_SAMPLES:-5}
settle=${SETTLE:-2000}
far=${FAR:-400}
busy=${BUSY:-0}
source "$root/bench/window_bench.sh"
window_bench_setup "$build"
loops=()
stop_loops() { ((${#loops[@]} == 0)) || kill "${loops[@]}" 2>/dev/null || true; loops=(); }
trap 'stop_loops; rm -rf "$home"; stop_display' EXIT
node "$root/bench/make_big_pdf.mjs" "$home/docs/small.pdf" 2 1
node "$root/bench/make_big_pdf.mjs" "$home/docs/warm.pdf" 300 20
echo "load before: $(cat /proc/loadavg)"
summary=()
# One size's run; answers 1 when the probe gave no result.
run_size() {
  local mb=$1
  rm -rf "$home/.config" "$home/marks" "$home/docs"/big*.pdf
  mkdir -p "$home/marks"
  node "$root/bench/make_big_pdf.mjs" "$home/docs/big.pdf" 500 "$mb"
  pid=$(create_project bench)
  big=$(import_doc "$pid" big.pdf 500)
  small=$(import_doc "$pid" small.pdf 2)
  warm=$(import_doc "$pid" warm.pdf 300)
  # Ten large documents: the same bytes under ten names (hard links), each
  # its own document for the app.
  ten=()
  for k in $(seq 10); do
    ln "$home/docs/big.pdf" "$home/docs/big-$k.pdf"
    ten+=("$(import_doc "$pid" "big-$k.pdf" 500)")
  done
  cat "$home/docs/big.pdf" >/dev/null
  # An exception of the script comes back as its result's error, with its
  # stack, instead of whatever the web view makes of it.
  { echo 'try {'; cat "$root/bench/window_page.js" "$root/bench/preview_window.js"
    echo '} catch (e) { return JSON.stringify({ error: "the script threw: " + (e && e.stack ? e.stack : String(e)) }); }'; } |
    sed -e "s/BIG/$big/g; s/SMALL/$small/g; s/WARM/$warm/g; s/SETTLE/$settle/g; s/FAR/$far/g; s/TEN/$(IFS=,; echo "${ten[*]}")/g; s/MEMPAIRS/$mempairs/g; s/PAIRS/$pairs/g; s|MARKS|$home/marks|g" >"$home/probe.js"
  for ((i = 0; i < busy; i++)); do (while :; do :; done) & loops+=($!); done
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  timeout 900 "$build/quillstone-probe" --script "$home/probe.js" >"$home/probe.out" 2>"$home/probe.err" &
  probe=$!
  # At each of the page's marks: the web process's resident memory, or
  # pdftoppm's time for the first page.
  marks=()
  for i in $(seq $mempairs); do marks+=("small-$i"); ((i == 1)) && marks+=(big-now); marks+=("big-$i"); done
  marks+=("small-$((mempairs + 1))")
  for k in $(seq 10); do marks+=("docs-$k"); done
  for i in $(seq $pairs); do marks+=("pdftoppm-$i"); done
  for m in "${marks[@]}"; do
    while [[ ! -e $home/marks/$m ]] && kill -0 $probe 2>/dev/null; do sleep 0.05; done
    if [[ $m == pdftoppm-* ]]; then
      t0=$(date +%s%N)
      pdftoppm -f 1 -l 1 -r 96 "$home/docs/big.pdf" "$home/ppm"
      t1=$(date +%s%N)
      pdftoppm -f "$far" -l "$far" -r 96 "$home/docs/big.pdf" "$home/ppm"
      echo "$(((t1 - t0) / 1000)) $((($(date +%s%N) - t1) / 1000))" >"$home/marks/$m.us"
    else
      app=$(pgrep -P $probe -x quillstone-prob | head -n1 || true)
      web=$(pgrep -P "${app:-$probe}" -x WebKitWebProces | head -n1 || true)
      kbs=()
      for k in $(seq "$samples"); do
        ((k == 1)) || sleep 0.2
        kbs+=("$(awk '/^VmRSS/ {print $2}' "/proc/$web/status" 2>/dev/null || echo 0)")
      done
      printf '%s\n' "${kbs[@]}" | sort -n | sed -n "$(((samples + 1) / 2))p" >"$home/marks/$m.kb"
    fi
    touch "$home/marks/$m.ack"
  done
  wait $probe || true
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  stop_loops
  echo "$mb MB: $busy busy loops, load $load_before -> $load_after"
  out=$(grep '^PROBE-RESULT ' "$home/probe.out" | cut -d' ' -f2- || true)
  # The probe's script answers its result as JSON text (an object of the
  # page is handed over by the web view, which refuses some values).
  if ! line=$(python3 - "$out" "$home/marks" "$pairs" "$mempairs" <<'PY'
import json, sys
if not sys.argv[1]:
    sys.exit('probe failed: no result')
r = json.loads(sys.argv[1])
if isinstance(r, str):
    r = json.loads(r)
if 'error' in r:
    sys.exit('probe failed: ' + r['error'])
marks, pairs, mempairs = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
kb = lambda m: int(open(f"{marks}/{m}.kb").read()) * 1024
ppms = [[int(t) / 1000 for t in open(f"{marks}/pdftoppm-{i}.us").read().split()] for i in range(1, pairs + 1)]
ppm = [p[0] for p in ppms]
ppmFar = [p[1] for p in ppms]
med = lambda xs: sorted(xs)[len(xs) // 2]
mb = r['bytes'] / 2**20
print(f"first page of a {mb:.0f} MB, {r['pages']}-page PDF at scale {r['scale']:.3f}:", file=sys.stderr)
for i, (a, s, b, h, c) in enumerate(zip(r['app'], r['small'], r['reference'], r['hidden'], ppm), 1):
    print(f"  round {i}: preview {a:4.0f} ms | pdf.js from memory {b:4.0f} ms x{a / b:.2f} | not shown {h:4.0f} ms x{a / h:.2f}"
          f" | preview of 2 pages {s:4.0f} ms x{a / s:.2f} | pdftoppm {c:3.0f} ms x{a / c:.2f}", file=sys.stderr)
ratio = lambda ref: med([a / b for a, b in zip(r['app'], r[ref] if isinstance(ref, str) else ref)])
print(f"  median ratio against pdf.js from memory x{r['ratio']:.2f} (goal <= 1.0); on a canvas not shown x{ratio('hidden'):.2f}", file=sys.stderr)
print(f"  median ratio against the preview of a 2-page PDF x{ratio('small'):.2f}; against pdftoppm x{ratio(ppm):.2f}", file=sys.stderr)
far = r['far']
for i, (a, b, g, m, c) in enumerate(zip(r['appFar'], r['referenceFar'], r['rangesFar'], r['ranges'], ppmFar), 1):
    print(f"  round {i}: page {far} after Enter {a:4.0f} ms | pdf.js from memory at page {far} {b:4.0f} ms x{a / b:.2f}"
          f" | by ranges {g:4.0f} ms x{a / g:.2f} | pdftoppm {c:3.0f} ms x{a / c:.2f} || first page by ranges {m:4.0f} ms", file=sys.stderr)
# Where each Enter's time went, trip by trip (the page's trace of the
# range batches): the worker's ask on its way to the page, the page's read,
# the reply on its way back, the worker handing its bytes on, and the
# worker's own work until its next ask or, after the last, until drawn.
for i, t in enumerate(r.get('farTrips', []), 1):
    bs = t['batches']
    if not bs:
        print(f"  round {i}: page {far} asked for no range", file=sys.stderr)
        continue
    trips = []
    for k, b in enumerate(bs):
        nxt = bs[k + 1] if k + 1 < len(bs) else None
        back = nxt['lastReply'] if nxt and nxt['lastReply'] else None
        trips.append(f"{b['ranges']}r/{b['bytes'] / 1024:.0f}K up {b['taken'] - b['sent']:.0f} read {b['replied'] - b['taken']:.0f}"
                     + (f" down {back[0] - b['replied']:.0f} in {back[1] - back[0]:.0f} work {nxt['sent'] - back[1]:.0f}" if back else
                        f" then {t['ended'] - b['replied']:.0f} to drawn"))
    print(f"  round {i}: page {far} {t['ended'] - t['begun']:.0f} ms in {len(bs)} trips, {sum(b['ranges'] for b in bs)} ranges,"
          f" {sum(b['bytes'] for b in bs) / 2**20:.1f} MB; Enter to first ask {bs[0]['sent'] - t['begun']:.0f} ms; " + " | ".join(trips), file=sys.stderr)
split = lambda xs, ys: med([x / y for x, y in zip(xs, ys)])
print(f"  page {far}: median ratio against pdf.js from memory x{split(r['appFar'], r['referenceFar']):.2f} (goal <= 1.5);"
      f" against by ranges x{split(r['appFar'], r['rangesFar']):.2f}; against pdftoppm x{split(r['appFar'], ppmFar):.2f}", file=sys.stderr)
print(f"  range-open split: by ranges against from memory, first page x{split(r['ranges'], r['reference']):.2f},"
      f" page {far} x{split(r['rangesFar'], r['referenceFar']):.2f}", file=sys.stderr)
held = [kb(f'big-{i}') - (kb(f'small-{i}') + kb(f'small-{i + 1}')) / 2 for i in range(1, mempairs + 1)]
print("  web process with the big file shown against the small one before and after it (MB): " + " ".join(f"{d / 2**20:+.1f}" for d in held)
      + f"; right after the first drawing {(kb('big-now') - kb('small-1')) / 2**20:+.1f}", file=sys.stderr)
print(f"  median {med(held) / 2**20:+.1f} MB = x{med(held) / r['bytes']:.3f} of the file (goal < 0.1)", file=sys.stderr)
base = kb(f'small-{mempairs + 1}')
docs = [kb(f'docs-{k}') for k in range(1, 11)]
print("  web process after each of ten documents opened in turn (MB above the last small one): " +
      " ".join(f"{(d - base) / 2**20:.0f}" for d in docs), file=sys.stderr)
print(f"  tenth against first: {(docs[-1] - docs[0]) / 2**20:+.1f} MB (goal: flat)", file=sys.stderr)
print(f"{mb:.0f} MB: preview {med(r['app']):.0f} ms x{r['ratio']:.2f}, pdf.js from memory {med(r['reference']):.0f} ms (not shown {med(r['hidden']):.0f} ms,"
      f" by ranges {med(r['ranges']):.0f} ms), preview of 2 pages {med(r['small']):.0f} ms, pdftoppm {med(ppm):.0f} ms;"
      f" page {far} {med(r['appFar']):.0f} ms x{split(r['appFar'], r['referenceFar']):.2f}, from memory {med(r['referenceFar']):.0f} ms,"
      f" by ranges {med(r['rangesFar']):.0f} ms, pdftoppm {med(ppmFar):.0f} ms; held {med(held) / 2**20:+.1f} MB")
PY
  ); then
    # What the window said about it: a web process that ended (the view
    # then loads the page again and the script's result is lost), and the
    # probe's last output.
    echo "no result for $mb MB (load $(cat /proc/loadavg))"
    grep -ih 'web process' "$home"/.local/share/*/logs/*.log 2>/dev/null | tail -n 5 || true
    tail -n 5 "$home/probe.err" 2>/dev/null || true
    return 1
  fi
  summary+=("$line; $busy busy loops, load $load_before -> $load_after")
}
# A size whose probe gave no result is run once more, so that one lost
# result does not leave the size out of an unattended run.
for mb in "${sizes[@]}"; do
  run_size "$mb" || { echo "$mb MB once more"; run_size "$mb"; } || { summary+=("$mb MB: no result"); failed=1; }
done
echo "medians by size (goal: the same at every size):"
printf '  %s\n' "${summary[@]}"
echo "load after: $(cat /proc/loadavg)"
exit "${failed:-0}"
