#!/usr/bin/env bash
# A database the app cannot open (damaged, of a newer version, with an
# altered migration): a message box in Chinese naming the file and the
# reason before the exit, status 101, no main window, the file unchanged.
set -uo pipefail
app=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
dir=$XDG_CONFIG_HOME/com.brackwater.quillstone
db=$dir/quillstone.db
title='^青石 — 无法打开数据库$'
shots=${QS_TEST_OUTPUT:-$here/../../test-output}
mkdir -p "$shots"

# A current database, made by the backend itself.
fresh_db() {
  rm -rf "$dir"; mkdir -p "$dir"
  "$headless" </dev/null >/dev/null 2>&1
  [[ $(sqlite3 "$db" "SELECT count(*) FROM schema_migrations WHERE success = 1") -gt 0 ]]
}

# Closes the message box as the user would (through the window manager,
# else with Escape typed into the box once it has the focus) and waits for the exit.
close_box() {
  local wid=$1 pid=$2
  wmctrl -i -c "$wid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  xdotool windowfocus --sync "$wid" 2>/dev/null; xdotool key Escape 2>/dev/null
}

# Starts the app on the prepared file; waits for the box, closes it as the
# user would and waits for the exit.
run_case() {
  local name=$1 reason=$2 before after pid wid= status
  before=$(sha256sum "$db" | cut -d' ' -f1)
  "$app" >"$home/$name.out" 2>"$home/$name.err" &
  pid=$!
  for _ in $(seq 1200); do
    wid=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n1)
    [[ -n $wid ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  check "$name: message box shown" '[[ -n $wid ]]'
  check "$name: no main window" '[[ -z $(xdotool search --name "^Quillstone — 青石$" 2>/dev/null) ]]'
  check "$name: still running while the box is open" 'kill -0 $pid 2>/dev/null'
  [[ -n $wid ]] && import -window root "$shots/window-database-$name.png" 2>/dev/null
  [[ -n $wid ]] && close_box "$wid" $pid
  for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then kill -9 $pid; fi
  wait $pid; status=$?
  after=$(sha256sum "$db" | cut -d' ' -f1)
  check "$name: exit status 101" '[[ $status -eq 101 ]]'
  check "$name: file unchanged" '[[ $before == "$after" ]]'
  check "$name: the box's text names the file, the reason and that the file was kept" \
    'grep -qF "文件: $db" "$home/$name.err" && grep -qF "原因: $reason" "$home/$name.err" && grep -qF "该文件保持原样" "$home/$name.err"'
  check "$name: the shell's detail stays on standard error" 'grep -q "^error while running quillstone application: " "$home/$name.err"'
  grep -q "error returned from database\|migration" <(grep -v "^error while running" "$home/$name.err") &&
    { fails=$((fails+1)); echo "FAIL: $name: English in the box's text"; cat "$home/$name.err"; }
}

# Damaged: SQLite's header over bytes that are no database.
mkdir -p "$dir"
{ printf 'SQLite format 3\0'; head -c 8192 /dev/urandom; } >"$db"
run_case damaged "文件不是数据库或已损坏"

# Not a database at all.
head -c 4096 /dev/urandom >"$db"
run_case random "文件不是数据库或已损坏"

# Another program's database: tables, no migration records.
rm -f "$db"
sqlite3 "$db" "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('kept')"
run_case foreign "文件是其他程序的数据库（其中没有青石的迁移记录）"

# Of a newer version: a migration this build does not know.
if fresh_db; then
  sqlite3 "$db" "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) VALUES (999, 'later', 1, X'00', 1)"
  run_case newer "数据库由更新版本的青石创建（含本版本未知的迁移 999）"
else
  fails=$((fails+1)); echo "FAIL: a fresh database could not be made"
fi

rm -rf "$home"
echo "window database: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
