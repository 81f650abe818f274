#!/usr/bin/env bash
# A remembered project of 20,000 documents in the real window under Xvfb:
# the workspace opens on it and marks exactly the documents whose files are
# missing (a few hundred files present, scattered through the list), with
# the marks in soon after the list.
#   stale_marks.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }
jget() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2], {}, {"v": v}))' "$1" "$2" 2>/dev/null; }

home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
cleanup() { rm -rf "$home"; stop_display; }
trap cleanup EXIT
mkdir -p "$home/docs"

count=20000
project=$(printf '{"id":1,"cmd":"create_project","args":{"name":"大型招标","templateId":null}}\n' | "$headless" 2>/dev/null |
  python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["ok"]["id"])')
# The rows go straight into the database; every 97th document's file exists.
python3 - "$home/.config/com.brackwater.quillstone/quillstone.db" "$project" "$home/docs" "$count" <<'PY'
import sqlite3, sys
db, project, folder, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
c = sqlite3.connect(db)
c.executemany(
    "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, imported_at) "
    "VALUES (?, ?, ?, 1, 9, ?, '2025-01-01T00:00:00Z')",
    ((project, f'{folder}/doc{i}.pdf', f'doc{i}.pdf', f'{i:032x}') for i in range(1, count + 1)))
c.commit()
for i in range(97, count + 1, 97):
    open(f'{folder}/doc{i}.pdf', 'w').write('%PDF-1.4\n')
PY
present=$((count / 97))
echo "localStorage.setItem('quillstone:last-project-id', '$project'); return 'set';" >"$home/remember.js"
timeout 120 "$probe" --script "$home/remember.js" >/dev/null 2>&1

cat >"$home/stale.js" <<'JS'
const wait = async (test, ms) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
};
await wait(() => window.__quillstone, 60000);
const docs = window.__quillstone.documentStore;
await wait(() => document.querySelector('.workspace') && docs.documents.value.length > 0, 180000);
const listed = performance.now();
await wait(() => docs.staleDocIds.value.size > 0, 180000);
const out = { ms: Math.round(performance.now() - listed), docs: docs.documents.value.length };
const stale = docs.staleDocIds.value;
// Every document's mark against its file: present exactly for doc97, doc194, …
let wrong = 0;
for (const d of docs.documents.value) {
  const n = Number(/doc(\d+)\.pdf$/.exec(d.file_path)[1]);
  if (stale.has(d.id) !== (n % 97 !== 0)) wrong += 1;
}
out.stale = stale.size;
out.wrong = wrong;
await wait(() => document.querySelector('.stale-mark'), 30000).catch(() => {});
out.marks = document.querySelectorAll('.stale-mark').length;
return out;
JS
out=$(timeout 300 "$probe" --script "$home/stale.js" 2>"$home/probe.err" | sed -n 's/^PROBE-RESULT //p' | tail -n 1)
echo "result: $out"
check "the project of $count documents opens on its workspace" '[[ $(jget "$out" "v[\"docs\"]") == $count ]]'
check "exactly the $((count - present)) documents with missing files are marked" \
  '[[ $(jget "$out" "v[\"stale\"]") == $((count - present)) && $(jget "$out" "v[\"wrong\"]") == 0 ]]'
check "the marks are drawn" '[[ $(jget "$out" "v[\"marks\"] > 0") == True ]]'
# Well within the few seconds a loaded machine may take; the marks follow
# the list in a fraction of a second on a quiet one.
check "the marks follow the list within 10 s" '[[ $(jget "$out" "v[\"ms\"] < 10000") == True ]]'
[[ -s $home/probe.err ]] && grep -i "critical\|error" "$home/probe.err" | head -n 5
echo "$passes passed, $fails failed"
((fails == 0))
