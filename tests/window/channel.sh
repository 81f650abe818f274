#!/usr/bin/env bash
# The page's direct channel in the real window under Xvfb, at the size of a
# large tender: a remembered project of 5,000 documents (their files mostly
# missing) opens on its workspace with the stale marks; bursts of 20,000
# calls from one synchronous loop are each answered exactly once; a call
# number that is not whole and a read path holding NUL are refused; 1,000
# idle connections and a 1 GiB length prefix from outside leave the app's
# threads and memory as they were while the page's calls go on; a file check
# stuck on a hung mount holds no other call; the stage folder of a killed
# instance is removed at the next start.
#   channel.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }
wait_for() { local n=$(( ${2:-30} * 10 )); for _ in $(seq $n); do eval "$1" && return 0; sleep 0.1; done; return 1; }
jget() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2], {}, {"v": v}))' "$1" "$2" 2>/dev/null; }

home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
cleanup() { [[ -n ${mount_pid:-} ]] && kill "$mount_pid" 2>/dev/null; rm -rf "$home"; stop_display; }
trap cleanup EXIT
printf in >"$home/inside.txt"
mkdir -p "$home/docs"

# 1. A project of 5,000 documents recorded through the backend; the files of
# the first ten exist.
for i in $(seq 10); do printf '%%PDF-1.4\n' >"$home/docs/doc$i.pdf"; done
project=$(printf '{"id":1,"cmd":"create_project","args":{"name":"大型招标","templateId":null}}\n' | "$headless" 2>/dev/null |
  python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["ok"]["id"])')
python3 "$here/record_documents.py" "$headless" "$project" "$home/docs" 5000 >"$home/imports.txt"
check "5,000 documents recorded" '[[ $(cat "$home/imports.txt") == 5000 ]]'
echo "localStorage.setItem('quillstone:last-project-id', '$project'); return 'set';" >"$home/remember.js"
timeout 120 "$probe" --script "$home/remember.js" >/dev/null 2>&1

# A mount that never answers, where the kernel allows an ordinary user one.
hung=
mkdir -p "$home/hung"
unshare -rm python3 "$here/hung_mount.py" "$home/hung" >"$home/mount.txt" 2>&1 &
mount_pid=$!
if wait_for 'grep -q mounted "$home/mount.txt"' 10; then
  hung=/proc/$mount_pid/root$home/hung/file.pdf
else
  echo "SKIP: no FUSE mount in a user namespace here ($(cat "$home/mount.txt")): the hung-mount case is not run"
  mount_pid=
fi

cat >"$home/channel.js" <<JS
const wait = async (test, ms) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
};
const HOME = '$home';
const HUNG = '$hung';
const t0 = performance.now();
await wait(() => window.__quillstone, 60000);
const q = window.__quillstone;
const native = window.__quillstoneNative;
const bridge = window.webkit.messageHandlers.quillstone;
const flag = (name) => bridge.postMessage({ cmd: 'save_pdf_bytes', args: { filePath: HOME + '/' + name, data: [1] } });
const exists = (p) => q.invoke('check_file_exists', { filePath: p });
const out = {};
const docs = q.documentStore;
await wait(() => document.querySelector('.workspace') && docs.staleDocIds.value.size > 0, 180000);
out.workspace = { ms: Math.round(performance.now() - t0), docs: docs.documents.value.length, stale: docs.staleDocIds.value.size };
await wait(() => document.querySelector('.stale-mark'), 30000).catch(() => {});
out.workspace.marks = document.querySelectorAll('.stale-mark').length;

// 20,000 mixed calls through the page's client, from one loop: the right answer each.
const kinds = [
  ['list_projects', {}, (v) => Array.isArray(v) && v.length === 1],
  ['check_file_exists', { filePath: HOME + '/inside.txt' }, (v) => v === true],
  ['check_file_exists', { filePath: HOME + '/missing.pdf' }, (v) => v === false],
  ['No_such', {}, (v) => v instanceof Error && v.message === 'Command No_such not found'],
  ['list_disciplines', { projectId: $project }, (v) => Array.isArray(v)],
];
let t = performance.now();
const calls = [];
for (let i = 0; i < 20000; i++) {
  const [cmd, args, right] = kinds[i % kinds.length];
  calls.push(q.invoke(cmd, args).then(right, right));
}
out.client = { right: (await Promise.all(calls)).filter(Boolean).length, ms: Math.round(performance.now() - t) };

// A call number that is not whole is refused at once; calls under way go on.
const under = q.invoke('list_projects', {});
out.ids = {};
for (const [k, id] of [['nan', NaN], ['half', 1.5], ['zero', 0], ['big', 2 ** 32]]) {
  try { out.ids[k] = 'sent ' + native.call(id, JSON.stringify({ cmd: 'list_projects', args: {} })); } catch (e) { out.ids[k] = e.message; }
}
out.ids.under = (await under).length;
out.ids.after = (await q.invoke('list_projects', {})).length;

// A read path holding NUL is refused as the file-system plugin refuses it.
const nulPath = HOME + '/inside.txt\u0000.pdf';
const refusal = '不能读取此文件: ' + nulPath + '（它不在主目录中，也不是在打开对话框中选择的）';
out.nul = {};
for (const [k, read] of [['plain', (p) => native.readFile(p)], ['md5', (p) => native.readFileWithMd5(p)], ['ranges', (p) => native.readFileRanges(p, [0, 1])]]) {
  try { read(nulPath); out.nul[k] = 'read'; } catch (e) { out.nul[k] = e.message === refusal ? 'refused' : 'other: ' + e.message; }
}
out.nul.plainStillReads = new TextDecoder().decode(native.readFile(HOME + '/inside.txt'));

// Outside connections flood the socket meanwhile (flood.py): calls go on.
await flag('flood-ready');
out.flood = { answered: 0, failed: 0, maxMs: 0 };
const floodEnd = Date.now() + 90000;
while (Date.now() < floodEnd && !(await exists(HOME + '/flood-done'))) {
  const s = performance.now();
  try {
    await q.invoke('list_projects', {});
    await exists(HOME + '/inside.txt');
    out.flood.answered += 2;
  } catch (e) { out.flood.failed++; out.flood.error = e.message; }
  out.flood.maxMs = Math.max(out.flood.maxMs, Math.round(performance.now() - s));
  await new Promise((r) => setTimeout(r, 20));
}

// File checks stuck on a hung mount hold no other call.
if (HUNG) {
  const stuck = { done: 0 };
  const held = [exists(HUNG), q.invoke('check_path_exists', { path: HUNG })].map((p) => p.then((v) => { stuck.done++; return v; }, (e) => { stuck.done++; return 'err ' + e.message; }));
  const s = performance.now();
  let others = 0;
  for (let i = 0; i < 30; i++) {
    await q.invoke('list_projects', {});
    if ((await exists(HOME + '/inside.txt')) === true) others++;
    await q.invoke('check_path_exists', { path: HOME });
    await q.invoke('list_sections_by_project', { projectId: $project });
  }
  stuck.othersMs = Math.round(performance.now() - s);
  stuck.others = others;
  stuck.doneMeanwhile = stuck.done;
  await flag('stuck-checked');
  stuck.answers = await Promise.all(held);
  out.stuck = stuck;
}

// The channel itself: every number answered exactly once, first 20,000
// quick calls, then 20,000 mixed ones, each burst from one loop.
const seen = new Map();
let wrong = 0;
native.onReply((id, error, text) => {
  seen.set(id, (seen.get(id) ?? 0) + 1);
  const kind = id > 20000 ? id % 4 : 0;
  const expect = kind === 3 ? error && text === 'Command No_such not found' : !error;
  if (!expect) wrong++;
});
const quick = JSON.stringify({ cmd: 'list_projects', args: {} });
const mixed = [quick, JSON.stringify({ cmd: 'check_file_exists', args: { filePath: HOME + '/inside.txt' } }),
  JSON.stringify({ cmd: 'list_sections_by_project', args: { projectId: $project } }), JSON.stringify({ cmd: 'No_such', args: {} })];
t = performance.now();
for (let id = 1; id <= 20000; id++) native.call(id, quick);
await wait(() => seen.size >= 20000, 120000).catch(() => {});
const quickMs = Math.round(performance.now() - t);
t = performance.now();
for (let id = 20001; id <= 40000; id++) native.call(id, mixed[id % 4]);
await wait(() => seen.size >= 40000, 120000).catch(() => {});
const mixedMs = Math.round(performance.now() - t);
await new Promise((r) => setTimeout(r, 300));
let quickOnce = 0, mixedOnce = 0;
for (const [id, n] of seen) if (n === 1) id <= 20000 ? quickOnce++ : mixedOnce++;
out.channel = { quickOnce, mixedOnce, quickMs, mixedMs, wrong, extra: [...seen.keys()].filter((id) => id < 1 || id > 40000).length };
return out;
JS

"$probe" --script "$home/channel.js" >"$home/out.txt" 2>"$home/err.txt" &
pid=$!
flood='{}'
if wait_for '[[ -f $home/flood-ready ]]' 240; then
  sock=
  for d in /dev/shm/quillstone-stage-* /tmp/quillstone-stage-*; do
    [[ $(cut -d' ' -f1 "$d/.owner" 2>/dev/null) == "$pid" ]] && sock=$d/calls.sock
  done
  flood=$(timeout 120 python3 "$here/flood.py" "$pid" "$sock" 1000)
fi
touch "$home/flood-done"
echo "flood: $flood"
if [[ -n $hung ]]; then
  wait_for '[[ -f $home/stuck-checked ]] || ! kill -0 $pid 2>/dev/null' 120
  kill "$mount_pid" 2>/dev/null; wait "$mount_pid" 2>/dev/null; mount_pid=
fi
wait_for '! kill -0 $pid 2>/dev/null' 240 || kill $pid
wait $pid
out=$(grep '^PROBE-RESULT ' "$home/out.txt" | cut -d' ' -f2-)
echo "probe: $out"

check "remembered project of 5,000 documents opens on its workspace" '[[ $(jget "$out" "v[\"workspace\"][\"docs\"]") == 5000 ]]'
check "its 4,990 missing files are marked stale" '[[ $(jget "$out" "v[\"workspace\"][\"stale\"]") == 4990 && $(jget "$out" "v[\"workspace\"][\"marks\"] > 0") == True ]]'
check "20,000 mixed calls through the client, each the right answer" '[[ $(jget "$out" "v[\"client\"][\"right\"]") == 20000 ]]'
check "a call number not whole is refused; calls under way go on" '[[ $(jget "$out" "sorted(set(v[\"ids\"].values()), key=str)") == "[1, '"'"'invalid call number'"'"']" ]]'
check "a read path holding NUL is refused like the plugin refuses it" '[[ $(jget "$out" "(v[\"nul\"][\"plain\"], v[\"nul\"][\"md5\"], v[\"nul\"][\"ranges\"], v[\"nul\"][\"plainStillReads\"])") == "('"'"'refused'"'"', '"'"'refused'"'"', '"'"'refused'"'"', '"'"'in'"'"')" ]]'
check "1,000 idle connections and 1 GiB prefixes: all closed by the app" '[[ $(jget "$flood" "v[\"closed_by_app\"] == v[\"total\"] and v[\"connected\"] + v[\"refused\"] == 1000 and v[\"connected\"] >= 900") == True ]]'
check "the flood adds no threads and no memory" '[[ $(jget "$flood" "v[\"peak\"][\"Threads\"] - v[\"before\"][\"Threads\"] <= 4 and v[\"peak\"][\"RssAnon\"] - v[\"before\"][\"RssAnon\"] < 65536") == True ]]'
check "the page's calls answered through the flood" '[[ $(jget "$out" "v[\"flood\"][\"answered\"] >= 10 and v[\"flood\"][\"failed\"] == 0") == True ]]'
if [[ -n $hung ]]; then
  check "file checks stuck on a hung mount hold no other call" '[[ $(jget "$out" "(v[\"stuck\"][\"others\"], v[\"stuck\"][\"doneMeanwhile\"])") == "(30, 0)" ]]'
  check "the stuck checks are answered once the mount is gone" '[[ $(jget "$out" "v[\"stuck\"][\"answers\"]") == "[False, False]" ]]'
fi
check "20,000 quick calls from one loop, each answered exactly once" '[[ $(jget "$out" "v[\"channel\"][\"quickOnce\"]") == 20000 ]]'
check "20,000 mixed quick and worker calls, each answered exactly once and rightly" '[[ $(jget "$out" "(v[\"channel\"][\"mixedOnce\"], v[\"channel\"][\"wrong\"], v[\"channel\"][\"extra\"])") == "(20000, 0, 0)" ]]'

# 2. The stage folder of a killed instance goes at the next start; its
# process is gone, so nothing of it can be in use.
echo "await new Promise(() => {});" >"$home/forever.js"
"$probe" --script "$home/forever.js" >/dev/null 2>&1 &
pid=$!
stage=
wait_for 'for d in /dev/shm/quillstone-stage-* /tmp/quillstone-stage-*; do [[ $(cut -d" " -f1 "$d/.owner" 2>/dev/null) == "$pid" && -S $d/calls.sock ]] && stage=$d; done; [[ -n $stage ]]' 120
kill -9 $pid; wait $pid 2>/dev/null
check "a killed instance leaves its stage folder" '[[ -n $stage && -d $stage ]]'
echo "return 'started';" >"$home/start.js"
timeout 120 "$probe" --script "$home/start.js" >/dev/null 2>&1
check "the next start removes it" '[[ -n $stage && ! -e $stage ]]'

if [[ $fails -gt 0 ]]; then tail -n 5 "$home/err.txt"; fi
echo "window channel: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
