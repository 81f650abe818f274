#!/usr/bin/env bash
# A window killed (kill -9) while "当前导出" packs its ZIP leaves the
# archive's temporary file in the export folder and the older archive as it
# was; the next export into that folder, in a new window, removes the
# temporary file and writes a sound archive.
#   killed_export.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
out=$home/out
mkdir -p "$home/docs" "$out"
# A whole document of one page with 200 MB of incompressible bytes in an
# unused stream, so that packing it takes a while.
python3 - "$home/docs/big.pdf" <<'PY'
import os, sys
noise = os.urandom(200_000_000)
objs = [b'<</Type/Catalog/Pages 2 0 R>>', b'<</Type/Pages/Kids[3 0 R]/Count 1>>',
        b'<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>',
        b'<</Length %d>>stream\n' % len(noise) + noise + b'\nendstream']
with open(sys.argv[1], 'wb') as f:
    f.write(b'%PDF-1.4\n')
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(f.tell())
        f.write(b'%d 0 obj\n' % i + body + b'\nendobj\n')
    xref = f.tell()
    f.write(b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1))
    for o in offsets:
        f.write(b'%010d 00000 n \n' % o)
    f.write(b'trailer<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref))
PY
echo "older archive" >"$out/商务.zip"
PYTHONPATH=$here python3 - "$headless" "$home/docs/big.pdf" <<'PY'
import os, sys
from headless_call import Headless
h = Headless(sys.argv[1])
project = h.call('create_project', name='中断导出', templateId=None)
d = h.call('create_discipline', projectId=project['id'], name='商务')
path = sys.argv[2]
doc = h.call('import_pdf', projectId=project['id'], filePath=path, fileName='big.pdf', pageCount=1, fileSize=os.path.getsize(path), md5='big')
h.call('update_document_classification', id=doc['id'], classificationLevel='discipline', disciplineId=d['id'], subdisciplineId=None)
h.close()
PY

# The page's script: the folder and save dialogs answer the export folder
# and the archive's path, the ZIP question is answered yes, other questions
# no; "当前导出" is clicked, and with `finish` the export awaited.
write_script() {
  cat >"$1" <<JS
const wait = async (test, what, ms = 240000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
};
const bridge = window.webkit.messageHandlers.quillstone;
const forward = bridge.postMessage.bind(bridge);
const messages = [];
let zipAsked = false;
bridge.postMessage = (m) => {
  if (m?.cmd === 'plugin:dialog|open') return Promise.resolve(JSON.stringify('$out'));
  if (m?.cmd === 'plugin:dialog|save') return Promise.resolve(JSON.stringify('$out/商务.zip'));
  if (m?.cmd === 'plugin:dialog|message') {
    if (m.args.options?.kind !== 'confirm') messages.push(m.args.message);
    const yes = m.args.message === '是否将当前预览包目录打包为 ZIP？';
    if (yes) zipAsked = true;
    return Promise.resolve(yes ? 'true' : 'false');
  }
  return forward(m);
};
await wait(() => window.__quillstone?.classificationStore.computedPackages.value.length === 1, 'the package');
const button = () => [...document.querySelectorAll('.package-builder button')].find((b) => /^(当前导出|导出中\.\.\.)$/.test(b.textContent.trim()));
await wait(() => document.querySelectorAll('.package-builder .pkg-entry').length === 1 && button() && !button().disabled, 'the entry');
let busySeen = false;
const watch = new MutationObserver(() => { if (button()?.textContent.trim() === '导出中...') busySeen = true; });
watch.observe(document.querySelector('.package-builder'), { subtree: true, childList: true, characterData: true, attributes: true });
button().click();
await wait(() => busySeen, 'the export to start');
if ($2) await wait(() => button()?.textContent.trim() === '当前导出' && !button().disabled, 'the export to end');
else await wait(() => false, 'the kill', 600000);  // killed meanwhile
watch.disconnect();
return { zipAsked, messages };
JS
}
temps() { find "$out" -maxdepth 1 -name '.qs-*.tmp' -size +0 2>/dev/null; }

# The first window, killed as soon as the archive's temporary file holds data.
write_script "$home/kill.js" false
"$probe" --script "$home/kill.js" >"$home/kill.out" 2>&1 &
pid=$!
for _ in $(seq 2400); do [[ -n $(temps) ]] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
left=$(temps)
[[ -n $left ]] || { echo "first window:"; tail -n 20 "$home/kill.out"; }
kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
check "the killed window left the archive's temporary file" '[[ -n $left && $(basename "$left") == .qs-$pid-*.tmp ]]'
check "the older archive is untouched" '[[ $(cat "$out/商务.zip") == "older archive" ]]'

# The next export into that folder.
write_script "$home/finish.js" true
result=$(timeout 600 "$probe" --script "$home/finish.js" 2>"$home/finish.err" | grep '^PROBE-RESULT ' | cut -d' ' -f2-)
echo "probe: $result"
check "the export ends without a message, after the ZIP question" '[[ $result == *"\"zipAsked\":true"* && $result == *"\"messages\":[]"* ]]'
check "no temporary file is left in the export folder" '[[ -z $(find "$out" -name ".qs-*.tmp") ]]'
check "the new archive is sound and holds the document" \
  'unzip -tq "$out/商务.zip" >/dev/null 2>&1 && [[ $(zipinfo -1 "$out/商务.zip" 2>/dev/null) == "商务/big.pdf" ]]'

rm -rf "$home"
echo "window killed export: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
