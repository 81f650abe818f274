#!/usr/bin/env bash
# The window against a user's habits and odd files, under Xvfb: a right click
# on the page shows no page menu (no "Reload"), one in a text field still
# offers the editing entries, the reload keys leave the page as it is, the
# native reads (whole and in ranges) keep to the home folder and refuse a
# FIFO at once, and nesting past the limit is refused on both channels.
#   guard.sh PROBE
set -uo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }
wait_for() { for _ in $(seq 300); do eval "$1" && return 0; sleep 0.1; done; return 1; }

home=$(mktemp -d) outside=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
printf in >"$home/inside.txt"
printf secret >"$outside/secret.txt"
mkdir "$home/sub"
ln -s "$home/inside.txt" "$home/link-in"
ln -s "$outside/secret.txt" "$home/link-out"
ln -s "$home" "$outside/home-link"
mkfifo "$home/fifo"

cat >"$home/guard.js" <<JS
const native = window.__quillstoneNative;
const bridge = window.webkit.messageHandlers.quillstone;
const flag = (name) => bridge.postMessage({cmd: 'save_pdf_bytes', args: {filePath: '$home/' + name, data: [1]}});
const reads = {};
for (const [k, path] of [
  ['inside', '$home/inside.txt'], ['linkIn', '$home/link-in'], ['dotdot', '$home/sub/../inside.txt'],
  ['viaHomeLink', '$outside/home-link/inside.txt'], ['linkOut', '$home/link-out'],
  ['missingDotdot', '$home/missing/../link-out'], ['outside', '$outside/secret.txt'], ['fifo', '$home/fifo'],
]) {
  const t0 = performance.now();
  try { reads[k] = new TextDecoder().decode(native.readFile(path)); } catch (e) { reads[k] = 'ERR ' + String(e.message ?? e); }
  reads[k + 'Ms'] = Math.round(performance.now() - t0);
  // The range read keeps to the same scope and file kinds (two ranges: the
  // first hundred bytes).
  const t1 = performance.now();
  try { reads[k + 'Range'] = new TextDecoder().decode(native.readFileRanges(path, [0, 1, 1, 99]).bytes); } catch (e) { reads[k + 'Range'] = 'ERR ' + String(e.message ?? e); }
  reads[k + 'RangeMs'] = Math.round(performance.now() - t1);
}
const nest = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
const nesting = {};
try { await bridge.postMessage({cmd: 'list_projects', args: {unused: nest(300)}}); nesting.bridge = 'answered'; } catch (e) { nesting.bridge = e.message; }
const head = new TextEncoder().encode('{"cmd":"list_projects","args":{}, "x":' + '['.repeat(200000) + ']'.repeat(200000) + '}');
const frame = new Uint8Array(4 + head.length);
new DataView(frame.buffer).setUint32(0, head.length, true);
frame.set(head, 4);
const res = await fetch('/__ipc/invoke', {method: 'POST', body: frame});
nesting.frame = await res.text();
nesting.after = (await bridge.postMessage({cmd: 'list_projects', args: {}})).length;

window.__marker = 'set';
// A text field over the left fifth of the page; the rest is the app's page.
const field = document.createElement('textarea');
field.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;width:20vw;height:100vh';
field.value = 'text';
document.body.appendChild(field);
field.focus();
field.select();
await flag('ready1');
const end = Date.now() + 50000;
while (!field.value.includes('q') && Date.now() < end) await new Promise((r) => setTimeout(r, 25));
return {reads, nesting, marker: window.__marker, value: field.value};
JS

"$probe" --script "$home/guard.js" --keep-open >"$home/out.txt" 2>"$home/err.txt" &
pid=$!
wait_for '[[ -f $home/ready1 ]]'
check "page ready" '[[ -f $home/ready1 ]]'
wid=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | head -n1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
page_x=$((X + WIDTH * 3 / 4)) field_x=$((X + WIDTH / 10)) cy=$((Y + HEIGHT / 2))
visible() { xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l; }
before=$(visible)

# 1. A right click on the page: no menu at all.
xdotool mousemove $page_x $cy click 3
wait_for '[[ $(grep -c ^PROBE-MENU "$home/out.txt") -ge 1 ]]'
check "right click on the page shows no menu" '[[ $(grep ^PROBE-MENU "$home/out.txt" | sed -n 1p) == "PROBE-MENU []" ]]'
check "no popup window on the page" '[[ $(visible) -eq $before ]]'

# 2. A right click in a text field: the editing entries.
xdotool mousemove $field_x $cy click 3
wait_for '[[ $(grep -c ^PROBE-MENU "$home/out.txt") -ge 2 ]]'
menu=$(grep ^PROBE-MENU "$home/out.txt" | sed -n 2p)
echo "text field menu: $menu"
check "text field menu offers Copy and Paste" '[[ $menu == *"\"Copy\""* && $menu == *"\"Paste\""* ]]'
check "text field menu has no Reload" '[[ $menu != *Reload* && $menu != *Back* ]]'
wait_for '[[ $(visible) -gt $before ]]'
check "the text field menu is shown" '[[ $(visible) -gt $before ]]'
shots=${QS_TEST_OUTPUT:-$here/../../test-output}
mkdir -p "$shots"
import -window root "$shots/window-field-menu.png" 2>/dev/null
xdotool key Escape
wait_for '[[ $(visible) -eq $before ]]'

# 3. The reload keys leave the page (and its marker) in place.
xdotool windowactivate --sync "$wid" 2>/dev/null
xdotool mousemove $field_x $cy click 1
xdotool key F5 ctrl+r ctrl+shift+r
xdotool type q
wait_for 'grep -q ^PROBE-RESULT "$home/out.txt"'
out=$(grep ^PROBE-RESULT "$home/out.txt" | cut -d' ' -f2-)
echo "probe: $out"
kill $pid 2>/dev/null; wait $pid 2>/dev/null
value=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("value", ""))' "$out" 2>/dev/null)
check "marker kept after F5, Ctrl+R, Ctrl+Shift+R" '[[ $out == *"\"marker\":\"set\""* && $value == *q* ]]'

# 4. The native read's scope and file kinds.
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]][sys.argv[3]])' "$out" "$1" "$2" 2>/dev/null; }
check "reads a file below home" '[[ $(field reads inside) == in && $(field reads linkIn) == in && $(field reads dotdot) == in ]]'
check "reads through a link to home" '[[ $(field reads viaHomeLink) == in ]]'
check "refuses a link out of home" '[[ $(field reads linkOut) == "ERR 不允许读取此文件: $home/link-out（不在用户的主文件夹下）" ]]'
check "refuses .. over a missing folder" '[[ $(field reads missingDotdot) == ERR* && $(field reads missingDotdot) != *secret* ]]'
check "refuses a file outside home" '[[ $(field reads outside) == "ERR 不允许读取此文件: "* ]]'
check "refuses a FIFO at once" '[[ $(field reads fifo) == *"Not a regular file"* && $(field reads fifoMs) -lt 1000 ]]'

ranges_as_reads=True
for k in inside linkIn dotdot viaHomeLink linkOut missingDotdot outside fifo; do
  [[ $(field reads $k) == "$(field reads ${k}Range)" ]] || ranges_as_reads=False
done
check "range read: the same answers as the whole read (scope, links, FIFO)" '[[ $ranges_as_reads == True && $(field reads fifoRangeMs) -lt 1000 ]]'

# 5. Nesting past the limit, on the bridge and the framed channel.
check "bridge: nested args refused" '[[ $(field nesting bridge) == "invalid args \`unused\` for command \`list_projects\`: JSON nesting deeper than 256 levels" ]]'
check "frame: nested header refused" '[[ $(field nesting frame) == "invalid request: JSON nesting deeper than 256 levels" ]]'
check "calls go on" '[[ $(field nesting after) =~ ^[0-9]+$ ]]'

if [[ $fails -gt 0 ]]; then grep PROBE "$home/out.txt"; tail -n 5 "$home/err.txt"; fi
rm -rf "$home" "$outside"
echo "window guard: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
