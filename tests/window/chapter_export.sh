#!/usr/bin/env bash
# The export of chapters in the real window under Xvfb: a chapter of a PDF
# with a filled-in form and one of a PDF protected by an owner password only,
# cut by the backend on "当前导出"; the files checked with qpdf --check,
# qpdf --show-npages, pdftotext and qpdf's JSON of the form.
#   chapter_export.sh PROBE HEADLESS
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
writeFormPdf('$home/docs/form.pdf', { encryptedPath: '$home/docs/owner.pdf' });
"
# The project: one discipline holding pages 2-3 of each file.
PYTHONPATH=$here python3 - "$headless" "$home/docs" <<'PY'
import os, sys
from headless_call import Headless
h = Headless(sys.argv[1])
project = h.call('create_project', name='窗口导出', templateId=None)
d = h.call('create_discipline', projectId=project['id'], name='商务')
for name in ('form.pdf', 'owner.pdf'):
    path = os.path.join(sys.argv[2], name)
    doc = h.call('import_pdf', projectId=project['id'], filePath=path, fileName=name, pageCount=4, fileSize=os.path.getsize(path), md5=name)
    s = h.call('create_section', sourceDocumentId=doc['id'], name='第二章', startPage=2, endPage=3, sectionType='unassigned')
    h.call('update_section_classification', id=s['id'], classificationLevel='discipline', disciplineId=d['id'], subdisciplineId=None)
h.close()
PY

cat >"$home/probe.js" <<JS
const wait = async (test, what, ms = 60000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
};
// The folder dialog answers the export folder; message boxes are recorded,
// questions answered no.
const bridge = window.webkit.messageHandlers.quillstone;
const forward = bridge.postMessage.bind(bridge);
const messages = [];
bridge.postMessage = (m) => {
  if (m?.cmd === 'plugin:dialog|open') return Promise.resolve(JSON.stringify('$home/out'));
  if (m?.cmd === 'plugin:dialog|message') {
    if (m.args.options?.kind !== 'confirm') messages.push(m.args.message);
    return Promise.resolve('false');
  }
  return forward(m);
};
await wait(() => window.__quillstone?.classificationStore.computedPackages.value.length === 1, 'the package');
const button = () => [...document.querySelectorAll('.package-builder button')].find((b) => /^(当前导出|导出中\.\.\.)$/.test(b.textContent.trim()));
await wait(() => document.querySelectorAll('.package-builder .pkg-entry').length === 2 && button() && !button().disabled, 'the entries');
// A short export can be over between two polls, so the busy label is
// caught by an observer rather than by polling.
let busySeen = false;
const watch = new MutationObserver(() => { if (button()?.textContent.trim() === '导出中...') busySeen = true; });
watch.observe(document.querySelector('.package-builder'), { subtree: true, childList: true, characterData: true, attributes: true });
const t0 = performance.now();
button().click();
await wait(() => busySeen, 'the export to start');
await wait(() => button()?.textContent.trim() === '当前导出' && !button().disabled, 'the export to end');
watch.disconnect();
return { ms: Math.round(performance.now() - t0), messages };
JS
out=$(timeout 120 "$probe" --script "$home/probe.js" 2>"$home/probe.err" | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
echo "probe: $out"
folder=$home/out/商务
check "export ends without a message" '[[ $out == *"\"messages\":[]"* ]]'
check "both chapters written" '[[ $(ls "$folder" 2>/dev/null | sort | tr "\n" "|") == "form - 第二章.pdf|owner - 第二章.pdf|" ]]'
for name in form owner; do
  f="$folder/$name - 第二章.pdf"
  check "$name: qpdf --check passes" 'qpdf --check "$f" >/dev/null 2>&1'
  check "$name: two pages" '[[ $(qpdf --show-npages "$f" 2>/dev/null) == 2 ]]'
  check "$name: the text of pages 2 and 3, the field's value on the first" \
    '[[ $(pdftotext -f 1 -l 1 "$f" - 2>/dev/null | tr -s "\n" " ") == "Page 2 Quillstone Bid 42 "* && $(pdftotext -f 2 -l 2 "$f" - 2>/dev/null | tr -d "\n\f") == "Page 3" ]]'
  check "$name: the form field and its value kept" \
    '[[ $(qpdf --json=2 --json-key=acroform "$f" 2>/dev/null | python3 -c "import json,sys; print([(x[\"fullname\"], x[\"value\"]) for x in json.load(sys.stdin)[\"acroform\"][\"fields\"]])") == "[('"'"'bidder'"'"', '"'"'u:Quillstone Bid 42'"'"')]" ]]'
done
check "owner: the source's encryption and permissions, opened without a password, the owner password kept" \
  '[[ $(qpdf --show-encryption "$folder/owner - 第二章.pdf" 2>/dev/null | head -n2) == "$(qpdf --show-encryption "$home/docs/owner.pdf" | head -n2)" ]] && qpdf --password=owner --check "$folder/owner - 第二章.pdf" >/dev/null 2>&1'
check "form: not encrypted" '[[ $(qpdf --show-encryption "$folder/form - 第二章.pdf" 2>/dev/null) == "File is not encrypted" ]]'

rm -rf "$home"
echo "window chapter export: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
