#!/usr/bin/env bash
# The real executable under Xvfb: start-up, the maximised window, the log,
# the migrations, the page's calls, refusal of a tampered database, exit.
set -uo pipefail
app=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
db=$XDG_CONFIG_HOME/com.brackwater.quillstone/quillstone.db
log=$XDG_DATA_HOME/com.brackwater.quillstone/logs/Quillstone.log

# 1. Start, window, maximised, log, migrations.
"$app" >"$home/out.txt" 2>"$home/err.txt" &
pid=$!
wid=
for _ in $(seq 1200); do
  wid=$(xdotool search --onlyvisible --name '^Quillstone — 青石$' 2>/dev/null | head -n1)
  [[ -n $wid ]] && break; sleep 0.1
done
check "window appears" '[[ -n $wid ]]'
for _ in $(seq 600); do xprop -id "$wid" _NET_WM_STATE 2>/dev/null | grep -q MAXIMIZED_HORZ && break; sleep 0.1; done
check "window is maximised" 'xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT && xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ'
for _ in $(seq 300); do grep -q 'Quillstone starting' "$log" 2>/dev/null && break; sleep 0.1; done
check "log line format" 'grep -Eq "^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[quillstone_lib\]\[INFO\] Quillstone starting$" "$log"'
check "eight migrations recorded" '[[ $(sqlite3 "$db" "SELECT group_concat(version) FROM schema_migrations WHERE success = 1") == "1,2,3,4,5,6,7,8" ]]'
check "migration records are not logged" '! grep -q "CREATE TABLE" "$log"'
# 2. Closing the window exits 0.
[[ -n $wid ]] && wmctrl -i -c "$wid"
for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then kill -9 $pid; fi
wait $pid; status=$?
check "closing the window exits 0" '[[ $status -eq 0 ]]'

# 3. The page's calls through the bridge and the framed channel.
cat >"$home/probe.js" <<'JS'
const h = window.webkit.messageHandlers.quillstone;
const texts = {};
for (const [k, cmd, args] of [['unknown', 'List_projects', {}], ['missing', 'create_project', {}], ['type', 'update_project', {id: 5.5, name: 'x'}]]) {
  try { await h.postMessage({cmd, args}); texts[k] = 'answered'; } catch (e) { texts[k] = e.message; }
}
// The front end's home screen (no project yet) is drawn in the window.
for (let i = 0; i < 1200 && !document.querySelector('.home-actions'); i++) await new Promise((r) => setTimeout(r, 50));
texts.home = document.querySelector('.home-actions')?.textContent ?? '';
// The page's client (the direct channel) rejects with the text unchanged and
// its kind; a bridge call that asks for the kind gets it before the text.
const q = window.__quillstone;
const status = "状态无效: 必须为 'draft' 或 'exported'";
const kinds = {route: q.callRoute('update_package_status')};
for (const [k, cmd, args, text] of [
  ['argument', 'create_project', {}, 'invalid args `name` for command `create_project`: command create_project missing required key name'],
  ['refusal', 'update_package_status', {id: 1, status: 'sent'}, status],
  ['internal', 'No_such', {}, 'Command No_such not found']]) {
  try { await q.invoke(cmd, args); kinds[k] = 'answered'; } catch (e) { kinds[k] = e.kind === k && e.message === text; }
}
try { await h.postMessage({cmd: 'update_package_status', args: {id: 1, status: 'sent'}, errorKind: true}); } catch (e) { kinds.bridge = e.message === 'refusal\n' + status; }
texts.kinds = Object.entries(kinds).map(([k, v]) => k + '=' + v).join(' ');
let answered = 0;
const calls = [];
for (let i = 0; i < 500; i++) calls.push(h.postMessage({cmd: 'list_projects', args: {}}).then(() => { answered++; }));
await Promise.all(calls);
return {texts, answered, title: document.title, root: document.getElementById('root').innerHTML.length};
JS
out=$(timeout 180 "$probe" --script "$home/probe.js" 2>>"$home/err.txt" | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
# A screenshot of the screen with the window, kept with the test output.
shots=${QS_TEST_OUTPUT:-$here/../../test-output}
mkdir -p "$shots"
cat >"$home/shot.js" <<'JS'
for (let i = 0; i < 1200 && !document.querySelector('.home-actions'); i++) await new Promise((r) => setTimeout(r, 50));
await new Promise((r) => setTimeout(r, 500));
return document.querySelector('.home-actions') ? 'drawn' : 'missing';
JS
"$probe" --script "$home/shot.js" --keep-open >"$home/shot.out" 2>&1 &
shot_pid=$!
for _ in $(seq 1200); do grep -q PROBE-RESULT "$home/shot.out" 2>/dev/null && break; sleep 0.1; done
import -window root "$shots/window-home.png" 2>/dev/null
kill $shot_pid 2>/dev/null; wait $shot_pid 2>/dev/null
check "screenshot of the window has content" '[[ $(convert "$shots/window-home.png" -format "%[fx:standard_deviation]" info: 2>/dev/null) != 0 ]]'

echo "probe: $out"
check "unknown command text" '[[ $out == *"\"unknown\":\"Command List_projects not found\""* ]]'
check "missing key text" '[[ $out == *"invalid args \`name\` for command \`create_project\`: command create_project missing required key name"* ]]'
check "wrong type text" '[[ $out == *"invalid args \`id\` for command \`update_project\`: "* ]]'
check "error kinds through the page's client and the bridge" '[[ $out == *"\"kinds\":\"route=direct argument=true refusal=true internal=true bridge=true\""* ]]'
check "500 concurrent calls answered" '[[ $out == *"\"answered\":500"* ]]'
check "page title" '[[ $out == *"\"title\":\"Quillstone\""* ]]'
check "home screen drawn in the window" '[[ $out == *"创建新项目"* ]]'

# 3b. The front end's calls through the web process's direct channel: the
# same answers and error texts as the bridge, one reply per call; and the
# bridge taking every call when the module is absent (the executable copied
# where no webext/ folder lies beside it).
cat >"$home/direct.js" <<'JS'
for (let i = 0; i < 400 && !window.__quillstone; i++) await new Promise((r) => setTimeout(r, 25));
const q = window.__quillstone;
const h = window.webkit.messageHandlers.quillstone;
const cases = [['List_projects', {}], ['create_project', {}], ['update_project', {id: 5.5, name: 'x'}], ['list_projects', {}]];
const viaInvoke = [];
const viaBridge = [];
for (const [cmd, args] of cases) {
  viaInvoke.push(await q.invoke(cmd, args).then((v) => 'ok ' + JSON.stringify(v), (e) => 'err ' + e.message));
  viaBridge.push(await h.postMessage({cmd, args}).then((v) => 'ok ' + JSON.stringify(JSON.parse(v)), (e) => 'err ' + e.message));
}
let settled = 0;
await Promise.all(Array.from({length: 400}, (_, i) => q.invoke(i % 3 ? 'list_projects' : 'No_such', {}).then(() => settled++, () => settled++)));
const out = {route: q.callRoute('list_projects'), dialogs: q.callRoute('plugin:dialog|message'), same: JSON.stringify(viaInvoke) === JSON.stringify(viaBridge), viaInvoke, settled};
const native = window.__quillstoneNative;
if (native?.call) {
  // The channel itself: every number answered once, errors flagged.
  const seen = new Map();
  let done;
  const all = new Promise((r) => (done = r));
  native.onReply((id, error, text) => {
    seen.set(id, (seen.get(id) ?? []).concat([[error, text]]));
    if (id === 1000) done();
  });
  for (let id = 1; id <= 300; id++) native.call(id, JSON.stringify(id % 2 ? {cmd: 'list_projects', args: {}} : {cmd: 'Nope', args: {}}));
  for (let i = 0; i < 400 && seen.size < 300; i++) await new Promise((r) => setTimeout(r, 25));
  native.call(1000, JSON.stringify({cmd: 'list_projects', args: {}}));
  await all;
  let once = 0, errors = 0;
  for (let id = 1; id <= 300; id++) {
    const r = seen.get(id) ?? [];
    if (r.length === 1) once++;
    if (r.length === 1 && r[0][0] && r[0][1] === 'Command Nope not found') errors++;
  }
  out.channel = {once, errors, extra: seen.size - 301};
}
return out;
JS
direct=$(timeout 120 "$probe" --script "$home/direct.js" 2>/dev/null | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
echo "direct: $direct"
jget() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2], {}, {"v": v}))' "$1" "$2" 2>/dev/null; }
check "calls take the direct channel, dialogs the bridge" '[[ $(jget "$direct" "v[\"route\"] + \" \" + v[\"dialogs\"]") == "direct bridge" ]]'
check "direct channel: the bridge's answers and error texts" '[[ $(jget "$direct" "v[\"same\"]") == True && $(jget "$direct" "v[\"viaInvoke\"][0]") == "err Command List_projects not found" ]]'
check "direct channel: 400 concurrent calls settled" '[[ $(jget "$direct" "v[\"settled\"]") == 400 ]]'
check "direct channel: one reply per call, errors flagged" '[[ $(jget "$direct" "\"%(once)d %(errors)d %(extra)d\" % v[\"channel\"]") == "300 150 0" ]]'
mkdir -p "$home/noext"
cp "$probe" "$home/noext/quillstone-probe"
bare=$(timeout 120 "$home/noext/quillstone-probe" --script "$home/direct.js" 2>/dev/null | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
echo "without the module: $bare"
check "without the module every call takes the bridge" '[[ $(jget "$bare" "\"%s %s %s %s\" % (v[\"route\"], v[\"same\"], v[\"settled\"], \"channel\" in v)") == "bridge True 400 False" ]]'

# 4. Local storage survives a restart; navigation away from the app is
# refused and web links go to the system's default program (a stand-in
# xdg-open records them).
mkdir -p "$home/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$home" >"$home/bin/xdg-open"
chmod +x "$home/bin/xdg-open"
cat >"$home/nav1.js" <<'JS'
localStorage.setItem('quillstone:smoke', 'kept');
const a = document.createElement('a');
a.href = 'https://example.invalid/page';
document.body.appendChild(a);
a.click();
await new Promise((r) => setTimeout(r, 500));
location.href = 'http://127.0.0.1:9/elsewhere';
await new Promise((r) => setTimeout(r, 1500));
return location.href;
JS
nav=$(PATH="$home/bin:$PATH" timeout 180 "$probe" --script "$home/nav1.js" 2>/dev/null | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
check "navigation away is refused" '[[ $nav == "\"app://localhost/index.html\"" ]]'
check "web links go to the default program" 'grep -qx "https://example.invalid/page" "$home/opened.txt"'
echo "return localStorage.getItem('quillstone:smoke');" >"$home/nav2.js"
kept=$(timeout 180 "$probe" --script "$home/nav2.js" 2>/dev/null | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
check "local storage persists across restarts" '[[ $kept == "\"kept\"" ]]'

# 5. A tampered database shows its message box, no window, and ends with 101
# once the box is closed.
sqlite3 "$db" "UPDATE schema_migrations SET checksum = X'00' WHERE version = 4"
"$app" >"$home/out2.txt" 2>"$home/err2.txt" &
pid=$!
box=
for _ in $(seq 1200); do
  box=$(xdotool search --onlyvisible --name '^青石 — 无法打开数据库$' 2>/dev/null | head -n1)
  [[ -n $box ]] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1
done
check "a tampered database shows its message box" '[[ -n $box ]]'
check "no window for a tampered database" '[[ -z $(xdotool search --name "^Quillstone — 青石$" 2>/dev/null) ]]'
if [[ -n $box ]]; then
  wmctrl -i -c "$box" 2>/dev/null
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && { xdotool windowfocus --sync "$box" 2>/dev/null; xdotool key Escape 2>/dev/null; }
fi
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then kill -9 $pid; fi
wait $pid; status=$?
check "tampered database exits 101" '[[ $status -eq 101 ]]'
check "tampered database names the migration" 'grep -q "migration 4 was previously applied but has been modified" "$home/err2.txt" && grep -q "原因: 数据库的迁移记录 4 与本版本不一致" "$home/err2.txt"'

rm -rf "$home"
echo "window smoke: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
