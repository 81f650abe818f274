#!/usr/bin/env bash
# The window outlives its web process: with two unsaved chapter drafts in
# the drafting panel (one renamed), the web process is killed; the window
# loads the page again, which comes back to the current project, says once
# that it was restarted, offers the drafts back when the document is opened
# again and still reaches the backend over the direct channel.
#   restart.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
node --input-type=module -e "
import { writeFormPdf } from '$root/frontend/e2e/formPdf.mjs';
writeFormPdf('$home/docs/章节.pdf', { pages: 6 });
"
PYTHONPATH=$here python3 - "$headless" "$home/docs/章节.pdf" <<'PY'
import os, sys
from headless_call import Headless
h = Headless(sys.argv[1])
h.call('create_project', name='其他项目', templateId=None)
project = h.call('create_project', name='重启恢复', templateId=None)
h.call('import_pdf', projectId=project['id'], filePath=sys.argv[2], fileName='章节.pdf', pageCount=6, fileSize=os.path.getsize(sys.argv[2]), md5='m1')
h.close()
PY

common='
const wait = async (test, what, ms = 90000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error("timed out waiting for " + (typeof what === "function" ? what() : what));
    await new Promise((r) => setTimeout(r, 25));
  }
};
await wait(() => window.__quillstone, "the page handle");
const q = window.__quillstone;
const reader = () => document.querySelector(".preview-reader");
const panel = () => document.querySelector(".chapter-draft-panel");
const button = (root, name) => [...(root?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === name);
const rows = () => [...(panel()?.querySelectorAll(".draft-row") ?? [])].map((r) => [Number(r.querySelector("[aria-label=\"章节起始页\"]").value), Number(r.querySelector("[aria-label=\"章节结束页\"]").value), r.querySelector("[aria-label=\"章节名称\"]")?.value ?? ""]);
const openTheDocument = async () => {
  await wait(() => q.projectStore.currentProject.value?.name === "重启恢复" && q.documentStore.documents.value.length === 1, "the project and its document");
  q.documentStore.openDocument(q.documentStore.documents.value[0].id);
  await wait(() => reader()?.dataset.loading === "false" && reader().dataset.rendering === "false" && document.querySelector(".page-count")?.textContent.includes("6"), "the PDF shown");
};
'
# Before: the project made current by choosing it, two pages marked, the
# first draft renamed; nothing saved.
cat >"$home/before.js" <<JS
$common
await wait(() => q.projectStore.projects.value.length === 2, 'the projects');
q.projectStore.selectProject(q.projectStore.projects.value.find((p) => p.name === '重启恢复'));
await openTheDocument();
button(document, '章节工作台').click();
await wait(() => button(panel(), '记录当前页 (B)') && !button(panel(), '记录当前页 (B)').disabled, 'the drafting panel');
button(panel(), '记录当前页 (B)').click();
await wait(() => rows().length === 1 && panel().getAttribute('aria-busy') === 'false', 'the first mark');
document.querySelector('[aria-label="下一页 (→)"]').click();
document.querySelector('[aria-label="下一页 (→)"]').click();
await wait(() => document.querySelector('[aria-label="页码"]').value === '3', 'page 3');
button(panel(), '记录当前页 (B)').click();
await wait(() => rows().length === 2 && panel().getAttribute('aria-busy') === 'false', 'the second mark');
const name = panel().querySelector('[aria-label="章节名称"]');
name.value = '重启前的名字';
name.dispatchEvent(new Event('input', { bubbles: true }));
await wait(() => rows()[0]?.[2] === '重启前的名字', 'the renamed draft');
return { first: q.projectStore.projects.value[0].name, rows: rows(), kept: Object.keys(sessionStorage).filter((k) => k.startsWith('quillstone.chapterDrafts.')).length };
JS
# After the reload: the question offering the drafts back is answered yes
# through the bridge; the notice is read, then dismissed.
cat >"$home/after.js" <<JS
$common
const bridge = window.webkit.messageHandlers.quillstone;
const forward = bridge.postMessage.bind(bridge);
const questions = [];
bridge.postMessage = (m) => {
  if (m?.cmd === 'plugin:dialog|message' && m.args.options?.kind === 'confirm') {
    questions.push(m.args.message);
    return Promise.resolve('true');
  }
  return forward(m);
};
const out = {};
await wait(() => document.querySelector('.restart-notice'), 'the restart notice');
await wait(() => q.projectStore.currentProject.value !== null, 'a current project');
out.project = q.projectStore.currentProject.value.name;
out.notice = document.querySelector('.restart-notice').textContent;
out.search = location.search;
await openTheDocument();
await wait(() => rows().length === 2, () => 'the drafts offered back: ' + JSON.stringify(questions));
out.rows = rows();
out.questions = questions;
const status = () => panel().querySelector('.draft-status')?.textContent ?? '';
await wait(() => status().startsWith('已恢复'), () => 'the panel to say so: ' + status());
out.status = status();
button(document.querySelector('.restart-notice'), '知道了').click();
await wait(() => !document.querySelector('.restart-notice'), 'the notice dismissed');
// The web process's module and the direct channel are there again.
out.route = q.callRoute('list_projects');
out.native = typeof window.__quillstoneNative?.call === 'function';
out.listed = (await q.invoke('list_projects', {})).length;
return out;
JS

"$probe" --script "$home/before.js" --keep-open --restart-script "$home/after.js" >"$home/probe.out" 2>"$home/probe.err" &
pid=$!
wait_for() { local i; for i in $(seq 2400); do eval "$1" && return 0; kill -0 "$pid" 2>/dev/null || return 1; sleep 0.05; done; return 1; }
wait_for '[[ $(grep -c "^PROBE-RESULT " "$home/probe.out") -ge 1 ]]'
before=$(grep -m1 '^PROBE-RESULT ' "$home/probe.out" | cut -d' ' -f2-)
echo "before: $before"
web=$(ps --ppid "$pid" -o pid=,comm= | awk '$2 ~ /^WebKitWebProc/ {print $1; exit}')
check "the drafts are in the panel and kept, before the kill" \
  '[[ $(python3 -c "import json,sys; v=json.loads(sys.argv[1]); print(v[\"first\"], v[\"rows\"][0], v[\"kept\"])" "$before") == "其他项目 [1, 2, '"'"'重启前的名字'"'"'] 1" ]]'
check "the web process found" '[[ -n $web ]]'
t0=$(date +%s.%N)
[[ -n $web ]] && kill -9 "$web"
wait_for '[[ $(grep -c "^PROBE-RESULT " "$home/probe.out") -ge 2 ]]'
t1=$(date +%s.%N)
after=$(grep '^PROBE-RESULT ' "$home/probe.out" | sed -n 2p | cut -d' ' -f2-)
echo "after: $after"
timeout 60 tail --pid="$pid" -f /dev/null
field() { python3 -c "import json,sys; v=json.loads(sys.argv[1]); print($1)" "$after" 2>/dev/null; }
echo "kill to drafts shown again: $(echo "$t1 - $t0" | bc) s"
check "back in the current project" '[[ $(field "v[\"project\"]") == 重启恢复 ]]'
check "the notice says once that the page was restarted, and the mark is off the address" \
  '[[ $(field "v[\"notice\"]") == "页面意外结束，已重新载入。未保存的章节草稿会在重新打开其文档时提供恢复。知道了" && $(field "repr(v[\"search\"])") == "'"''"'" ]]'
check "the drafts offered back with one question" '[[ $(field "v[\"questions\"]") == "['"'"'该文档有 2 个未保存的章节草稿（页面重新载入前留下），是否恢复？'"'"']" ]]'
check "the drafts back as they were, the renamed name too" '[[ $(field "v[\"rows\"]") == "$(python3 -c "import json,sys; print(json.loads(sys.argv[1])[\"rows\"])" "$before")" ]]'
check "the panel says so" '[[ $(field "v[\"status\"]") == "已恢复 2 个未保存的章节草稿。"* ]]'
check "the direct channel works after the reload" '[[ $(field "[v[\"route\"], v[\"native\"], v[\"listed\"]]") == "['"'"'direct'"'"', True, 2]" ]]'
check "back within 20 s of the kill" '(( $(echo "$t1 - $t0 < 20" | bc) ))'
log="$XDG_DATA_HOME/com.brackwater.quillstone/logs/Quillstone.log"
check "the end of the web process is logged" 'grep -q "the web process crashed; loading the page again" "$log"'
check "the window closed after the script" '! kill -0 "$pid" 2>/dev/null'

[[ $fails -eq 0 ]] || { echo "--- probe.err"; tail -n 30 "$home/probe.err"; }
rm -rf "$home"
echo "window restart: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
