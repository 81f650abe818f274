#!/usr/bin/env bash
# Closing the window (as the window manager does) while "全部导出" runs asks
# first: a no keeps the window and the export goes on; a yes closes it, the
# export stops between files and the process ends once the running write
# has ended, so every file written is whole and no temporary file is left.
# Closed while nothing runs, the window closes at once without a question.
#   close_work.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
mkdir -p "$home/docs" "$home/out"
packages=24
# A 4-page PDF of incompressible images (about 12 MB), so that each file of
# the export takes a while to write.
python3 - "$home/docs/图纸.pdf" <<'PY'
import os, sys
w, h, pages = 1000, 1000, 4
objs = []
def add(b): objs.append(b); return len(objs)
kids = []
catalog = add(b''); tree = add(b'')
for i in range(pages):
    img = os.urandom(w * h * 3)
    im = add(b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>\nstream\n' % (w, h, len(img)) + img + b'\nendstream')
    content = b'q 500 0 0 500 50 50 cm /Im0 Do Q'
    c = add(b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream')
    kids.append(add(b'<< /Type /Page /Parent %d 0 R /MediaBox [0 0 600 600] /Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>' % (tree, im, c)))
objs[catalog - 1] = b'<< /Type /Catalog /Pages %d 0 R >>' % tree
objs[tree - 1] = b'<< /Type /Pages /Count %d /Kids [%s] >>' % (pages, b' '.join(b'%d 0 R' % k for k in kids))
out = bytearray(b'%PDF-1.7\n')
offsets = []
for n, o in enumerate(objs, 1):
    offsets.append(len(out)); out += b'%d 0 obj\n' % n + o + b'\nendobj\n'
xref = len(out)
out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1) + b''.join(b'%010d 00000 n \n' % x for x in offsets)
out += b'trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, catalog, xref)
open(sys.argv[1], 'wb').write(out)
PY
# The project: one discipline per package, each holding the whole of a
# document of its own (hard links of the one file).
PYTHONPATH=$here python3 - "$headless" "$home/docs/图纸.pdf" "$packages" <<'PY'
import os, sys
from headless_call import Headless
h = Headless(sys.argv[1])
project = h.call('create_project', name='关闭询问', templateId=None)
for i in range(int(sys.argv[3])):
    path = sys.argv[2].replace('.pdf', '%02d.pdf' % i)
    os.link(sys.argv[2], path)
    doc = h.call('import_pdf', projectId=project['id'], filePath=path, fileName=os.path.basename(path), pageCount=4, fileSize=os.path.getsize(path), md5='m%d' % i)
    d = h.call('create_discipline', projectId=project['id'], name='专业%02d' % i)
    s = h.call('create_section', sourceDocumentId=doc['id'], name='全册', startPage=1, endPage=4, sectionType='unassigned')
    h.call('update_section_classification', id=s['id'], classificationLevel='discipline', disciplineId=d['id'], subdisciplineId=None)
h.close()
PY

cat >"$home/export.js" <<JS
const wait = async (test, what, ms = 90000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
};
const bridge = window.webkit.messageHandlers.quillstone;
const forward = bridge.postMessage.bind(bridge);
bridge.postMessage = (m) => {
  if (m?.cmd === 'plugin:dialog|open') return Promise.resolve(JSON.stringify('$home/out'));
  return forward(m);
};
await wait(() => window.__quillstone, 'the page');
const q = window.__quillstone;
await wait(() => q.classificationStore.computedPackages.value.length === $packages, 'the packages');
const button = () => [...document.querySelectorAll('.package-builder button')].find((b) => /^全部导出/.test(b.textContent.trim()));
await wait(() => button() && !button().disabled, 'the export button');
button().click();
await wait(() => button().textContent.trim() === '全部导出中...', 'the export to start');
return { started: true };
JS
cat >"$home/idle.js" <<JS
const end = Date.now() + 90000;
while (!(window.__quillstone?.projectStore.currentProject.value) && Date.now() < end) await new Promise((r) => setTimeout(r, 25));
return { project: window.__quillstone.projectStore.currentProject.value?.name ?? null };
JS

wait_for() { local i; for i in $(seq 2400); do eval "$1" && return 0; sleep 0.05; done; return 1; }
main_window() { wmctrl -lp | awk -v p="$1" '$3 == p && / Quillstone — 青石$/ {print $1; exit}'; }
questions() { grep -c '^PROBE-QUESTION ' "$home/probe.out"; }
files() { find "$home/out" -name '*.pdf' | wc -l; }

"$probe" --script "$home/export.js" --keep-open --answers no,yes >"$home/probe.out" 2>"$home/probe.err" &
pid=$!
wait_for '[[ $(grep -c "^PROBE-RESULT " "$home/probe.out") -ge 1 ]] || ! kill -0 $pid 2>/dev/null'
echo "probe: $(grep '^PROBE-RESULT ' "$home/probe.out")"
win=$(main_window "$pid")
check "the export runs in the window" '[[ -n $win ]] && grep -q "^PROBE-RESULT {\"started\":true}" "$home/probe.out"'
wmctrl -i -c "$win"
wait_for '[[ $(questions) -ge 1 ]]'
# The no is given through the dialog; the window stays and the export goes on.
at_no=$(files)
wait_for '(( $(files) > at_no )) || ! kill -0 $pid 2>/dev/null'
check "a no keeps the window and the export goes on" 'kill -0 "$pid" 2>/dev/null && [[ -n $(main_window "$pid") ]] && (( $(files) > at_no ))'
wmctrl -i -c "$win"
wait_for '[[ $(questions) -ge 2 ]]'
t0=$(date +%s.%N)
timeout 300 tail --pid="$pid" -f /dev/null
wait "$pid"; status=$?
at_exit=$(files)
echo "files when closed: $at_exit of $packages; exit $(echo "$(date +%s.%N) - $t0" | bc) s after the yes"
check "each close asked the same question" \
  '[[ $(grep "^PROBE-QUESTION " "$home/probe.out" | sort -u) == "PROBE-QUESTION 正在导出文件包，确定关闭窗口吗？\\n已开始写入的文件会先写完，其余的不再处理。" && $(questions) -eq 2 ]]'
check "a yes ends the process normally" '[[ $status -eq 0 ]]'
check "the export stopped between files" '(( at_exit < packages ))'
check "every file written is whole" 'ok=1; while IFS= read -r f; do qpdf --check "$f" >/dev/null 2>&1 || { echo "broken: $f"; ok=0; }; [[ $(qpdf --show-npages "$f" 2>/dev/null) == 4 ]] || ok=0; done < <(find "$home/out" -name "*.pdf"); ((ok))'
check "no temporary file is left" '[[ -z $(find "$home/out" -name ".*" -type f) ]]'
log="$XDG_DATA_HOME/com.brackwater.quillstone/logs/Quillstone.log"
check "the close is logged" 'grep -q "window closed while the page.s work ran: 导出文件包" "$log"'
grep "window closed" "$log" | sed 's/^/log: /'

# Nothing running: the window closes at once.
"$probe" --script "$home/idle.js" --keep-open --answers yes >"$home/probe.out" 2>"$home/probe.err" &
pid=$!
wait_for '[[ $(grep -c "^PROBE-RESULT " "$home/probe.out") -ge 1 ]] || ! kill -0 $pid 2>/dev/null'
wmctrl -i -c "$(main_window "$pid")"
timeout 60 tail --pid="$pid" -f /dev/null
check "closed while nothing runs: no question, the process ends" '! kill -0 "$pid" 2>/dev/null && [[ $(questions) -eq 0 ]]'

[[ $fails -eq 0 ]] || { echo "--- probe.err"; tail -n 30 "$home/probe.err"; }
rm -rf "$home"
echo "window close during work: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
