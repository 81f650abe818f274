#!/usr/bin/env bash
# The accessibility tree stays readable after the file choosers: a path of
# a folder that does not exist typed into the open chooser brings up GTK's
# own error box, which is closed with Escape, then the chooser is cancelled
# with Escape, and a save chooser after it too; reading the tree afterwards
# (twice, as a screen reader does) adds no critical warning to the
# process's output. Runs with the accessibility bridge on, in a D-Bus
# session of its own.
#   a11y.sh PROBE
set -uo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${QS_A11Y_SESSION:-} ]]; then
  QS_A11Y_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
source "$here/xvfb.sh"
start_display
unset NO_AT_BRIDGE
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }
home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
tree() { /usr/bin/python3 "$here/a11y_tree.py" "$@"; }
for _ in $(seq 200); do tree walk >/dev/null 2>&1 && break; sleep 0.05; done

cat >"$home/probe.js" <<'JS'
const end = Date.now() + 90000;
while (!window.__quillstone && Date.now() < end) await new Promise((r) => setTimeout(r, 25));
const answer = await window.__quillstone.invoke('plugin:dialog|open', { options: { multiple: false } });
const saved = await window.__quillstone.invoke('plugin:dialog|save', { options: { title: '另存为', defaultPath: 'x.zip' } });
return { answer, saved };
JS
"$probe" --script "$home/probe.js" --keep-open >"$home/out" 2>"$home/err" &
pid=$!
criticals() { grep -c CRITICAL "$home/err"; }
tree wait "file chooser" yes
chooser=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^Quillstone$' | head -n1)
xdotool windowactivate --sync "$chooser" key ctrl+l
xdotool type --delay 30 "$home/没有的文件夹/x.pdf"
xdotool key Return
tree wait alert yes
xdotool key Escape
tree wait alert no
# Escape closes what the typing left open (the completion, the location
# entry) before it cancels the chooser; the save chooser follows, and the
# tree is read while it is shown.
escape_until() {
  local _
  for _ in 1 2 3 4 5; do
    xdotool windowactivate --sync "$1" key Escape 2>/dev/null
    for _ in $(seq 200); do eval "$2" && return 0; sleep 0.05; done
  done
  return 1
}
escape_until "$chooser" '[[ -n $(xdotool search --onlyvisible --pid "$pid" --name "^另存为$" 2>/dev/null) ]]'
saver=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^另存为$' | head -n1)
tree walk >/dev/null
escape_until "$saver" 'grep -q "^PROBE-RESULT " "$home/out"'
echo "probe: $(grep "^PROBE-RESULT " "$home/out")"
check "both choosers were cancelled" 'grep "^PROBE-RESULT " "$home/out" | grep "\"answer\":null" | grep -q "\"saved\":null"'
before=$(criticals)
check "the tree is read" '(( $(tree walk) > 10 ))'
tree walk >/dev/null
after=$(criticals)
echo "critical lines: $before after the dialogs, $after after two reads of the tree"
grep CRITICAL "$home/err" | sed 's/^.*CRITICAL \*\*: [0-9:.]* //' | sort | uniq -c | head -n 5
check "reading the tree adds no critical warning" '[[ $after -eq $before ]]'
kill "$pid" "$bus" 2>/dev/null
wait "$pid" 2>/dev/null
rm -rf "$home"
echo "window accessibility: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
