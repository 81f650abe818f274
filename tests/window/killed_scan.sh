#!/usr/bin/env bash
# The drafting panel's heading scan runs in a web process of its own: killed
# (kill -9) during a scan, it ends the scan with a Chinese error in the panel
# while the window's page goes on (no reload); the next scan of the same
# document gives its drafts in a new process, which is kept for the scan
# after it; that one cancelled by closing the panel, the process is ended
# once the panel has been closed for the idle time (2 s here).
#   killed_scan.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
mkdir -p "$home/docs"
pages=300
chapters=$(python3 "$root/bench/heading_detection/chromium_tender.py" "$home/docs/招标.pdf" $pages |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["chapters"])')
doc=$(PYTHONPATH=$here python3 - "$headless" "$home/docs/招标.pdf" $pages <<'PY'
import os, sys
from headless_call import Headless
h = Headless(sys.argv[1])
project = h.call('create_project', name='扫描进程', templateId=None)
path = sys.argv[2]
doc = h.call('import_pdf', projectId=project['id'], filePath=path, fileName='招标.pdf', pageCount=int(sys.argv[3]),
             fileSize=os.path.getsize(path), md5='scan')
print(doc['id'])
h.close()
PY
)

# The scan processes of this window (named apart from its web process).
scan_pids() {
  for p in $(pgrep -x quillstone-scan); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "HOME=$home" && echo "$p"
  done
}

# The page: the first scan, whose process the test kills; then the scan
# again to its drafts, and a third one cancelled by closing the panel.
cat >"$home/probe.js" <<JS
const wait = async (test, what, ms = 240000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + (typeof what === 'function' ? what() : what));
    await new Promise((r) => setTimeout(r, 20));
  }
};
await wait(() => window.__quillstone, 'the page');
const q = window.__quillstone;
await wait(() => q.documentStore.documents.value.some((d) => d.id === $doc), 'the document');
window.__sameLoad = true;
q.documentStore.openDocument($doc);
const reader = () => document.querySelector('.preview-reader');
await wait(() => reader()?.dataset.loading === 'false' && reader().dataset.rendering === 'false', 'the preview');
const toolbarButton = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const panel = () => document.querySelector('.chapter-draft-panel');
const panelButton = (name) => [...(panel()?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === name);
const status = () => panel()?.querySelector('.draft-status')?.textContent ?? '';
const scanning = () => !!panel()?.querySelector('.draft-scan');
await wait(() => toolbarButton('章节工作台'), 'the drafting button');
toolbarButton('章节工作台').click();
await wait(() => panelButton('标题补全') && !panelButton('标题补全').disabled, 'the scan button');
// A scan from the click to its final status line (its progress line seen
// in between, however short the scan).
const scan = async (what) => {
  let seen = false;
  const watch = new MutationObserver(() => (seen ||= scanning()));
  watch.observe(panel(), { subtree: true, childList: true, characterData: true });
  await wait(() => !panelButton('标题补全').disabled, what + ': the scan button');
  panelButton('标题补全').click();
  await wait(() => seen && !scanning() && status() !== '', () => what + ': ' + status(), 120000);
  watch.disconnect();
  return status();
};
const out = {};
out.killedStatus = await scan('the killed scan');
out.killedDrafts = panel().querySelectorAll('.draft-row').length;
out.againStatus = await scan('the second scan');
out.sameLoad = window.__sameLoad === true;
// The third scan, cancelled by closing the panel while it reads.
await wait(() => !panelButton('标题补全').disabled, 'the scan button a third time');
panelButton('标题补全').click();
await wait(() => /正在扫描 [1-9][0-9]* \//.test(panel()?.querySelector('.draft-scan')?.textContent ?? ''), 'the third scan reading');
out.cancelledWhileScanning = scanning();
panel().querySelector('button[aria-label="关闭章节工作台"]').click();
await wait(() => !panel(), 'the panel closed');
return out;
JS
"$probe" --script "$home/probe.js" --keep-open --scan-idle-seconds 2 >"$home/probe.out" 2>"$home/probe.err" &
probe_pid=$!
# The scan processes when the n-th scan has been handed to one.
handed() {
  for _ in $(seq 3000); do
    (($(grep -c '^PROBE-SCAN$' "$home/probe.out" 2>/dev/null) >= $1)) && { scan_pids; return; }
    kill -0 $probe_pid 2>/dev/null || return
    sleep 0.02
  done
}
# Killed as soon as the first scan is handed to it: it has not read its
# pages yet.
killed=$(handed 1 | head -n1)
[[ -n $killed ]] && kill -9 "$killed"
second=$(handed 2)
third=$(handed 3)
for _ in $(seq 3000); do
  grep -q PROBE-RESULT "$home/probe.out" 2>/dev/null && break
  kill -0 $probe_pid 2>/dev/null || break
  sleep 0.1
done
out=$(grep '^PROBE-RESULT ' "$home/probe.out" | cut -d' ' -f2-)
# Kept idle a moment after the cancel; ended after the idle time.
kept=$(scan_pids)
left=
for _ in $(seq 100); do left=$(scan_pids); [[ -z $left ]] && break; sleep 0.1; done
alive=no; kill -0 $probe_pid 2>/dev/null && alive=yes
kill $probe_pid 2>/dev/null; wait $probe_pid 2>/dev/null
echo "probe: $out"
[[ -n $out ]] || tail -n 20 "$home/probe.err"
check "a scan process was started and killed" '[[ -n $killed ]]'
check "the killed scan ends with the Chinese error in the panel, no drafts" \
  '[[ $out == *"\"killedStatus\":\"规则生成失败: 扫描进程意外退出，请重试"* && $out == *"\"killedDrafts\":0"* ]]'
check "the window's page went on without a reload" '[[ $out == *"\"sameLoad\":true"* && $alive == yes ]]'
drafts=$(grep -o '"againStatus":"已扫描 '$pages' 页并生成 [0-9]* 个章节草稿。' <<<"$out" | grep -o '生成 [0-9]*' | grep -o '[0-9]*')
check "the next scan gives the document's drafts, one a chapter at least" \
  '[[ -n $drafts && $drafts -ge $chapters ]]'
check "the scan after it runs in the same process, which is kept idle after the cancel" \
  '[[ -n $second && $second != "$killed" && $third == "$second" && $kept == "$second" ]]'
check "no scan process is left once the panel has been closed for the idle time" \
  '[[ $out == *"\"cancelledWhileScanning\":true"* && -z $left ]]'

rm -rf "$home"
echo "window killed scan: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
