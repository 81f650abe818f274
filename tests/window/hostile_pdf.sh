#!/usr/bin/env bash
# Hostile PDF files in the real window under Xvfb: the PDF work runs in the
# helper process, so a file it cannot finish is refused by name and the
# window carries on. The hostile files: a page tree 30,000 levels deep (cut
# and counted like any other file) and a 2 GB sparse file with a PDF header
# only (qpdf's repair would scan it for about a minute; the helper is killed
# past its time bound, here 15 s).
#   1. "文件夹" of two good files, the deep tree and the sparse file: the
#      first three imported with their real page counts, the sparse one
#      refused by name, the window up and answering afterwards;
#   2. "当前导出" of a package with a chapter of the sparse file: refused by
#      name, nothing written, the window up;
#   3. the same package without that chapter: the chapters of the good file
#      and of the deep tree written.
#   hostile_pdf.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

export QS_PDF_JOB_SECONDS=15 QS_PDF_JOB_SECONDS_PER_GIB=0
# A fresh home folder with the four files in docs/.
new_home() {
  home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  docs=$home/docs
  python3 "$here/hostile_pdfs.py" pages 2 "$docs/a-good.pdf"
  python3 "$here/hostile_pdfs.py" pages 3 "$docs/b-good.pdf"
  python3 "$here/hostile_pdfs.py" deep 30000 "$docs/c-deep.pdf"
  python3 "$here/hostile_pdfs.py" sparse $((2 << 30)) "$docs/d-sparse.pdf"
}

# The probe's script: the folder dialog answers $1, message boxes are
# recorded (questions answered no), then the body of $2 runs.
probe_script() {
  cat <<JS
const wait = async (test, what, ms = 120000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const bridge = window.webkit.messageHandlers.quillstone;
const forward = bridge.postMessage.bind(bridge);
const messages = [];
bridge.postMessage = (m) => {
  if (m?.cmd === 'plugin:dialog|open') return Promise.resolve(JSON.stringify('$1'));
  if (m?.cmd === 'plugin:dialog|message') {
    if (m.args.options?.kind !== 'confirm') messages.push(m.args.message);
    return Promise.resolve('false');
  }
  return forward(m);
};
await wait(() => window.__quillstone, 'the page');
const q = window.__quillstone;
$2
JS
}
run_probe() {
  timeout 300 "$probe" --script "$home/probe.js" 2>>"$home/probe.err" | grep '^PROBE-RESULT ' | cut -d' ' -f2-
}

# 1. The folder import.
new_home
PYTHONPATH=$here python3 - "$headless" <<'PY'
import sys
from headless_call import Headless
h = Headless(sys.argv[1])
h.call('create_project', name='导入', templateId=None)
h.close()
PY
probe_script "$docs" "
const folderButton = () => [...document.querySelectorAll('.toolbar-btn')].find((b) => b.textContent.trim() === '文件夹');
await wait(() => folderButton() && !folderButton().disabled, 'the folder button');
folderButton().click();
await wait(() => messages.length > 0, 'the import to end');
await wait(() => folderButton() && !folderButton().disabled, 'the import to end');
// The backend still answers, through a helper started again.
const after = await q.invoke('inspect_pdf', { filePath: '$docs/b-good.pdf' });
const docs = q.documentStore.documents.value.map((d) => d.file_name + ':' + d.page_count).sort();
return { messages, docs, after: after.page_count };
" >"$home/probe.js"
out=$(run_probe)
echo "import: $out"
check "import: the good files and the deep tree imported with their real page counts" \
  '[[ $out == *"\"docs\":[\"a-good.pdf:2\",\"b-good.pdf:3\",\"c-deep.pdf:1\"]"* ]]'
check "import: the sparse file refused by name" \
  '[[ $out == *"\"messages\":[\"导入失败: d-sparse.pdf: PDF 文件已损坏，无法修复\"]"* ]]'
check "import: the window answers afterwards" '[[ $out == *"\"after\":3"* ]]'

# 2. and 3. The export: one discipline holding a chapter of each file.
rm -rf "$home"
new_home
sparse_section=$(PYTHONPATH=$here python3 - "$headless" "$docs" <<'PY'
import os, sys
from headless_call import Headless
h = Headless(sys.argv[1])
project = h.call('create_project', name='导出', templateId=None)
d = h.call('create_discipline', projectId=project['id'], name='商务')
for name, pages, start, end in (('b-good.pdf', 3, 2, 3), ('c-deep.pdf', 1, 1, 1), ('d-sparse.pdf', 4, 1, 2)):
    path = os.path.join(sys.argv[2], name)
    doc = h.call('import_pdf', projectId=project['id'], filePath=path, fileName=name, pageCount=pages, fileSize=os.path.getsize(path), md5=name)
    s = h.call('create_section', sourceDocumentId=doc['id'], name='第一章', startPage=start, endPage=end, sectionType='unassigned')
    h.call('update_section_classification', id=s['id'], classificationLevel='discipline', disciplineId=d['id'], subdisciplineId=None)
print(s['id'])
h.close()
PY
)
export_body() {
  cat <<JS
await wait(() => q.classificationStore.computedPackages.value.length === 1, 'the package');
const button = () => [...document.querySelectorAll('.package-builder button')].find((b) => /^(当前导出|导出中\.\.\.)$/.test(b.textContent.trim()));
await wait(() => document.querySelectorAll('.package-builder .pkg-entry').length === $1 && button() && !button().disabled, 'the entries');
let busySeen = false;
const watch = new MutationObserver(() => { if (button()?.textContent.trim() === '导出中...') busySeen = true; });
watch.observe(document.querySelector('.package-builder'), { subtree: true, childList: true, characterData: true, attributes: true });
button().click();
await wait(() => busySeen, 'the export to start');
await wait(() => button()?.textContent.trim() === '当前导出' && !button().disabled, 'the export to end');
watch.disconnect();
const after = await q.invoke('inspect_pdf', { filePath: '$docs/c-deep.pdf' });
return { messages, after: after.page_count };
JS
}
probe_script "$home/out" "$(export_body 3)" >"$home/probe.js"
out=$(run_probe)
echo "export with the sparse file: $out"
check "export: the chapter of the sparse file refused by name" \
  '[[ $out == *"d-sparse.pdf: PDF 文件已损坏，无法修复"* ]]'
check "export: nothing written" '[[ -z $(find "$home/out" -type f 2>/dev/null) ]]'
check "export: the window answers afterwards" '[[ $out == *"\"after\":1"* ]]'

PYTHONPATH=$here python3 - "$headless" "$sparse_section" <<'PY'
import sys
from headless_call import Headless
h = Headless(sys.argv[1])
h.call('delete_section', id=int(sys.argv[2]))
h.close()
PY
probe_script "$home/out" "$(export_body 2)" >"$home/probe.js"
out=$(run_probe)
echo "export without it: $out"
folder=$home/out/商务
check "export: ends without a message" '[[ $out == *"\"messages\":[]"* ]]'
check "export: the chapter of the good file, two pages" '[[ $(qpdf --show-npages "$folder/b-good - 第一章.pdf" 2>/dev/null) == 2 ]]'
check "export: the chapter of the deep tree, its page" \
  '[[ $(qpdf --show-npages "$folder/c-deep - 第一章.pdf" 2>/dev/null) == 1 && $(pdftotext "$folder/c-deep - 第一章.pdf" - 2>/dev/null | tr -d "\n\f") == "Deep page" ]]'
# Each helper ends once the window that started it has gone.
for _ in $(seq 100); do pgrep -f "^$(dirname "$probe")/quillstone-pdf " >/dev/null || break; sleep 0.1; done
check "no helper left running" '! pgrep -f "^$(dirname "$probe")/quillstone-pdf " >/dev/null'

rm -rf "$home"
echo "window hostile PDF: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
