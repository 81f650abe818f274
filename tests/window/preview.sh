#!/usr/bin/env bash
# The preview in the real window under Xvfb: a PDF page drawn on the canvas
# (read through the web process's native helper), seen in a screenshot of
# the screen, and a link of a Markdown file handed to the system's default
# program while the app stays in place.
#   preview.sh PROBE HEADLESS
set -uo pipefail
probe=$1 headless=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/xvfb.sh"
start_display
fails=0 passes=0
check() { if eval "$2"; then passes=$((passes+1)); echo "ok: $1"; else fails=$((fails+1)); echo "FAIL: $1"; fi; }

home=$(mktemp -d); export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
mkdir -p "$home/docs" "$home/bin"
# The system's default program, as the shell starts it: records the link.
cat >"$home/bin/xdg-open" <<SH
#!/bin/sh
echo "\$1" >>"$home/opened.txt"
SH
chmod +x "$home/bin/xdg-open"
export PATH="$home/bin:$PATH"

# A 3-page PDF (page 1: a black bar and large text) and a Markdown file.
node --input-type=module -e "
import { writeFileSync } from 'node:fs';
import { makePagedPdf } from '$root/frontend/e2e/previewFixtures.mjs';
writeFileSync('$home/docs/招标文件.pdf', await makePagedPdf([[600, 800], [600, 800], [600, 800]]));
"
printf '# 说明\n\n[网页](https://example.com/tender) 与 **加粗**\n' >"$home/docs/notes.md"
# A PDF of many of pdf.js's 64 KiB ranges: bookmarks, headings under a
# running header, and a large image on each page between the pages' objects.
node --input-type=module -e "
import { writeFileSync } from 'node:fs';
import { makePdf } from '$root/frontend/test/support/makePdf.mjs';
const body = '本页为正文内容，说明投标人应当遵守的各项要求与技术条件。';
const headings = { 1: '第一章 总则', 4: '第二章 技术要求', 7: '第三章 商务条款' };
const pages = Array.from({ length: 8 }, (_, i) => [
  { text: '投标文件 · 技术标', y: 810, size: 9, cjk: true },
  ...(headings[i + 1] ? [{ text: headings[i + 1], y: 770, size: 18, cjk: true }] : []),
  ...[0, 1, 2].map((k) => ({ text: body, y: 700 - k * 24, size: 11, cjk: true })),
]);
const outline = [{ title: '总则', page: 0, children: [{ title: '目的', page: 1 }] }, { title: '范围', page: 4 }];
writeFileSync('$home/docs/分块.pdf', await makePdf({ pages, outline, noise: 400000 }));
// A larger file (over 4 MB).
writeFileSync('$home/docs/大.pdf', await makePdf({ pages: [...pages, pages[0]], noise: 4300000 }));
"
# Files for the native read and digest: several read pieces and a short
# tail, one byte, none; and the bytes the page saves.
head -c $((5 * 1024 * 1024 + 3)) /dev/urandom >"$home/docs/big.bin"
printf 'x' >"$home/docs/one.bin"
: >"$home/docs/empty.bin"
head -c $((9 * 1024 * 1024 + 11)) /dev/urandom >"$home/docs/save.bin"
# For the range reads: several of pdf.js's ranges and a short tail.
head -c $((3 * 65536 + 5)) /dev/urandom >"$home/docs/range.bin"
digests=$(cd "$home/docs" && md5sum big.bin one.bin empty.bin 招标文件.pdf | awk '{printf "%s%s", sep, $1; sep=","}')

# The database, prepared through the headless runner with the same home.
call() { printf '%s\n' "$1" | "$headless" 2>/dev/null | python3 -c 'import json,sys; r=json.loads(sys.stdin.readline()); print(r["ok"]["id"] if "ok" in r else "ERR " + r["err"])'; }
pid=$(call '{"id":1,"cmd":"create_project","args":{"name":"窗口预览","templateId":null}}')
size=$(stat -c %s "$home/docs/招标文件.pdf")
pdf=$(call "{\"id\":2,\"cmd\":\"import_pdf\",\"args\":{\"projectId\":$pid,\"filePath\":\"$home/docs/招标文件.pdf\",\"fileName\":\"招标文件.pdf\",\"pageCount\":3,\"fileSize\":$size,\"md5\":\"a\"}}")
md=$(call "{\"id\":3,\"cmd\":\"import_pdf\",\"args\":{\"projectId\":$pid,\"filePath\":\"$home/docs/notes.md\",\"fileName\":\"notes.md\",\"pageCount\":0,\"fileSize\":40,\"md5\":\"b\"}}")
csize=$(stat -c %s "$home/docs/分块.pdf")
# The same PDF cut off after two thirds (a damaged file: its objects are
# looked for by reading it through).
head -c $((csize * 2 / 3)) "$home/docs/分块.pdf" >"$home/docs/截断.pdf"
chunked=$(call "{\"id\":4,\"cmd\":\"import_pdf\",\"args\":{\"projectId\":$pid,\"filePath\":\"$home/docs/分块.pdf\",\"fileName\":\"分块.pdf\",\"pageCount\":8,\"fileSize\":$csize,\"md5\":\"c\"}}")
check "database prepared" '[[ $pid =~ ^[0-9]+$ && $pdf =~ ^[0-9]+$ && $md =~ ^[0-9]+$ && $chunked =~ ^[0-9]+$ ]]'

cat >"$home/probe.js" <<JS
const wait = async (test, what, ms = 90000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + (typeof what === 'function' ? what() : what));
    await new Promise((r) => setTimeout(r, 25));
  }
};
await wait(() => window.__quillstone?.documentStore.documents.value.length === 3, 'documents');
const q = window.__quillstone;
const out = { native: typeof window.__quillstoneNative?.readFile };
// The page's replies to the worker's range batches: the number of ranges in each.
const batchReplies = [];
const workerPost = Worker.prototype.postMessage;
Worker.prototype.postMessage = function (message, transfer) {
  const lengths = message?.quillstoneRangeReply?.lengths;
  if (lengths) batchReplies.push(lengths.length);
  return workerPost.call(this, message, transfer);
};
// The read with its digest: the same bytes as the plain read, the file's MD5.
const nat = window.__quillstoneNative;
out.reads = [];
for (const name of ['big.bin', 'one.bin', 'empty.bin', '招标文件.pdf']) {
  const path = '$home/docs/' + name;
  const plain = nat.readFile(path);
  const both = await q.readFileWithDigest(path);
  let same = plain.byteLength === both.bytes.byteLength;
  for (let i = 0; same && i < plain.byteLength; i++) same = plain[i] === both.bytes[i];
  out.reads.push({ name, size: both.bytes.byteLength, same, md5: both.md5 });
}
try { nat.readFileWithMd5('$home/docs/missing.bin'); out.missing = 'read'; } catch (e) { out.missing = e.message; }
// The plain read's array moves (as pdf.js moves a document's bytes to its
// worker): the page's array is detached and the moved bytes are all there.
const lone = nat.readFile('$home/docs/big.bin');
const sum = (u8) => u8.reduce((a, b) => (a * 31 + b) >>> 0, 0);
const sumBefore = sum(lone);
try {
  const moved = new Uint8Array(structuredClone(lone.buffer, { transfer: [lone.buffer] }));
  out.moved = [moved.byteLength, lone.byteLength, sum(moved) === sumBefore];
} catch (e) { out.moved = String(e.message ?? e); }
// Bytes staged by the page and saved: one reply per call, the staged file
// gone once answered (a second use of its token is refused).
const h = window.webkit.messageHandlers.quillstone;
const token = nat.stageBytes(nat.readFile('$home/docs/save.bin'));
out.saved = await h.postMessage({ cmd: 'save_pdf_bytes', args: { filePath: '$home/out/新/save.bin', data: { \$staged: token } } });
try { await h.postMessage({ cmd: 'save_pdf_bytes', args: { filePath: '$home/out/again.bin', data: { \$staged: token } } }); out.again = 'saved'; }
catch (e) { out.again = e.message; }
// The range read against the whole read: the first and the last byte,
// across a border of pdf.js's ranges, a length past the end (cut at the last
// byte), at the end (nothing), past the end and bad numbers (refused); and
// several ranges in one call, the edges among them, one after another.
const whole = nat.readFile('$home/docs/range.bin');
const n = whole.byteLength;
const rangesOf = (list) => {
  try {
    const r = nat.readFileRanges('$home/docs/range.bin', list);
    let at = 0, same = true;
    for (let k = 0; k < list.length; k += 2) {
      const want = Math.max(0, Math.min(list[k + 1], n - list[k]));
      for (let i = 0; same && i < want; i++) same = r.bytes[at + i] === whole[list[k] + i];
      at += want;
    }
    return [r.bytes.byteLength, r.size, same && at === r.bytes.byteLength];
  } catch (e) { return 'ERR ' + e.message; }
};
out.ranges = [[0, 1], [n - 1, 1], [65536 - 3, 6], [2 * 65536, 65536], [n - 2, 100], [0, n], [n, 10], [n + 1, 1], [-1, 4], [1.5, 4]]
  .map((range) => rangesOf(range));
// (A sparse list of the largest length is refused without room for it.)
out.severalRanges = [[n - 1, 1, 0, 1, 4093, 6, n - 3, 100, 0, 0], [0, 4, n + 1, 1], [0, 4, 8], [0, '4'], new Array(2 ** 32 - 2), []]
  .map((list) => rangesOf(list));
try { nat.readFileRanges('$home/docs/range.bin', 7); out.notList = 'read'; } catch (e) { out.notList = e.message; }
const movedRange = nat.readFileRanges('$home/docs/range.bin', [10, 1000]).bytes;
try { out.rangeMoves = new Uint8Array(structuredClone(movedRange.buffer, { transfer: [movedRange.buffer] })).byteLength === 1000 && movedRange.byteLength === 0; }
catch (e) { out.rangeMoves = String(e.message ?? e); }
// The multi-range PDF opened through ranges and from its whole bytes: the
// same pages, outline, text and drawn first page; the ranges asked for are
// pdf.js's and the first page needs only part of the file.
const cpath = '$home/docs/分块.pdf';
const asked = [];
let readCalls = 0;
const counting = (p, ranges) => {
  readCalls += 1;
  for (let i = 0; i < ranges.length; i += 2) asked.push([ranges[i], ranges[i + 1]]);
  return nat.readFileRanges(p, ranges);
};
const byRange = await q.openPdfFile(cpath, counting);
const draw = async (doc) => {
  const page = await doc.getPage(1);
  const viewport = page.getViewport({ scale: 1 });
  const c = document.createElement('canvas');
  c.width = Math.floor(viewport.width);
  c.height = Math.floor(viewport.height);
  await page.render({ canvasContext: c.getContext('2d'), viewport }).promise;
  return c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
};
const firstPage = await draw(byRange);
out.firstPageShare = asked.reduce((a, [, l]) => a + l, 0) / $csize;
// The ranges pdf.js's worker asks for at once are read together: for the
// page before the last, the objects of the pages before it, read ahead.
const [callsBefore, askedBefore, repliesBefore] = [readCalls, asked.length, batchReplies.length];
await byRange.getPage(byRange.numPages - 1);
out.batched = asked.length - askedBefore > 2 && readCalls - callsBefore < asked.length - askedBefore;
// They come from the worker in one message and go back in one.
out.farBatches = batchReplies.slice(repliesBefore);
const fromBytes = await q.openPdfDocument(nat.readFile(cpath));
const facts = async (doc) => {
  const texts = [];
  for (let i = 1; i <= doc.numPages; i++) texts.push((await (await doc.getPage(i)).getTextContent()).items.map((t) => [t.str, t.transform]));
  return JSON.stringify({ pages: doc.numPages, outline: await doc.getOutline(), texts });
};
const rangeFacts = await facts(byRange);
out.sameFacts = rangeFacts === (await facts(fromBytes)) && rangeFacts.includes('第二章 技术要求');
const otherFirst = await draw(fromBytes);
let samePixels = firstPage.length === otherFirst.length;
for (let i = 0; samePixels && i < firstPage.length; i++) samePixels = firstPage[i] === otherFirst[i];
out.samePixels = samePixels;
out.chunked = asked.length > 2 && asked.every(([o, l]) => o % 4096 === 0 && l > 0);
// Before a step that reads every page the rest of the file is handed over
// in one go: the pages are then read without a range read of their own.
const fedWhole = await q.openPdfFile(cpath, counting);
asked.length = 0;
await q.readRestOfPdf(fedWhole);
const restReads = asked.splice(0);
const wholeFacts = await facts(fedWhole);
out.restOnce = [
  restReads[0]?.[0],
  restReads.every(([o, l], i) => l <= 2 << 20 && (i === 0 || o === restReads[i - 1][0] + restReads[i - 1][1])) &&
    restReads.at(-1)[0] + restReads.at(-1)[1] === $csize,
  asked.length,
  wholeFacts === rangeFacts,
];
// A damaged file opened by ranges fails as from its whole bytes, reading
// the file in large pieces once pdf.js reads it through unit after unit.
const failure = async (open) => open().then(() => 'opened', (e) => String(e?.message ?? e));
const cutPath = '$home/docs/截断.pdf';
const callsBeforeCut = readCalls;
out.cut = [await failure(() => q.openPdfFile(cutPath, counting)), await failure(() => q.openPdfDocument(nat.readFile(cutPath)))];
out.cutReads = readCalls - callsBeforeCut;
await byRange.loadingTask.destroy();
await fromBytes.loadingTask.destroy();
await fedWhole.loadingTask.destroy();
// Every document shares the one worker, a large range-opened file too: it
// holds only the pieces of the file that were read, not a buffer of its size.
const started = () => q.pdfWorkerCounts().started;
out.workers = [started()];
const large = await q.openPdfFile('$home/docs/大.pdf');
out.workers.push(started(), large.numPages);
await large.loadingTask.destroy();
out.workers.push(started());
// The rest of a file of several pieces is read a piece a task, none of it
// in the task that asks for it (the click that starts a scan).
// (A read numbers its task: a task's microtasks run at its end.)
let restTask = 0;
let taskOpen = false;
const restPieces = [];
const largeByRange = await q.openPdfFile('$home/docs/大.pdf', (p, ranges) => {
  if (!taskOpen) {
    restTask += 1;
    taskOpen = true;
    queueMicrotask(() => (taskOpen = false));
  }
  restPieces.push([ranges[0], ranges[1], restTask]);
  return nat.readFileRanges(p, ranges);
});
restPieces.length = 0;
const restRead = q.readRestOfPdf(largeByRange);
const restInCaller = restPieces.length;
await restRead;
// (pdf.js's own range reads may come between: the rest's pieces follow
// the first read, each of the piece's size but the last.)
const restEnd = Math.max(...restPieces.map(([o, l]) => o + l));
const piecesOfRest = restPieces.filter(([o, l]) => (o - 65536) % (2 << 20) === 0 && (l === 2 << 20 || o + l === restEnd));
out.restPieces = [
  restInCaller,
  piecesOfRest.length > 1,
  piecesOfRest.every(([, l, t], i) => l <= 2 << 20 && (i === 0 || t > piecesOfRest[i - 1][2])),
];
await largeByRange.loadingTask.destroy();
// The scan's extra handles read the file in pieces, not all in one task (a
// message posted during the first read is handled before the last), and
// read the same pages; a file whose size changed meanwhile gives none.
let turns = 0;
const turn = new MessageChannel();
turn.port1.onmessage = () => (turns += 1);
const pieceReads = [];
const inPieces = (p, ranges) => {
  pieceReads.push([ranges[1], turns]);
  turn.port2.postMessage(null);
  return nat.readFileRanges(p, ranges);
};
const forCopies = await q.openPdfFile(cpath);
const copying = q.openPdfCopies(forCopies, 2, inPieces, 20000);
out.restPieces.push(pieceReads.length);
const copies = await copying;
out.copies = [copies.length, pieceReads.length === Math.ceil($csize / 20000), pieceReads.every(([l]) => l <= 20000) && pieceReads.at(-1)[1] > 0];
for (const c of copies) out.copies.push((await facts(c)) === rangeFacts);
const grown = (p, ranges) => ({ ...nat.readFileRanges(p, ranges), size: $csize + 1 });
out.copies.push((await q.openPdfCopies(forCopies, 2, grown, 20000)).length);
await Promise.all([forCopies, ...copies].map((c) => c.loadingTask.destroy()));
// The same PDF in the preview and the drafting panel: bookmarks and the
// heading scan give the drafts they give from the whole bytes.
const cReader = () => document.querySelector('.preview-reader');
const cCanvas = () => document.querySelector('.preview-canvas');
// Opened while the window gives no animation frames (a busy compositor
// holds them back): the page is drawn all the same.
const frame = window.requestAnimationFrame;
const heldFrames = [];
window.requestAnimationFrame = (callback) => heldFrames.push(callback);
q.documentStore.openDocument($chunked);
await wait(() => cReader()?.dataset.loading === 'false' && cReader().dataset.rendering === 'false' && cCanvas() && !cCanvas().hidden && cCanvas().width > 0, 'the multi-range PDF drawn without animation frames');
window.requestAnimationFrame = frame;
for (const callback of heldFrames.splice(0)) frame(callback);
out.chunkedCount = document.querySelector('.page-count').textContent;
const toolbarButton = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const panel = () => document.querySelector('.chapter-draft-panel');
const panelButton = (name) => [...(panel()?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === name);
await wait(() => toolbarButton('章节工作台'), () => 'the drafting button: ' + [...document.querySelectorAll('button')].map((b) => b.textContent.trim()).join('|'));
toolbarButton('章节工作台').click();
await wait(() => panelButton('导入书签') && !panelButton('导入书签').disabled && panel().textContent.includes('检测到 3 个节点'), () => 'bookmarks: ' + (panel()?.textContent ?? 'no panel'));
const draftRows = () => [...panel().querySelectorAll('.draft-row')].map((r) => [Number(r.querySelector('[aria-label="章节起始页"]').value), Number(r.querySelector('[aria-label="章节结束页"]').value), r.querySelector('[aria-label="章节名称"]')?.value ?? '']);
panelButton('导入书签').click();
await wait(() => panel().querySelector('.draft-status')?.textContent.startsWith('已生成'), 'bookmark drafts');
out.bookmarkDrafts = draftRows();
panelButton('标题补全').click();
await wait(() => panel().querySelector('.draft-status')?.textContent.startsWith('已扫描'), () => 'heading scan: ' + panel().querySelector('.draft-status')?.textContent);
out.scanStatus = panel().querySelector('.draft-status').textContent;
out.scanDrafts = draftRows();
panel().querySelector('button[aria-label="关闭章节工作台"]').click();
await wait(() => !panel(), 'the drafting panel closed');
// A link in the Markdown text: the app stays, the shell hands the link on.
q.documentStore.openDocument($md);
await wait(() => document.querySelector('.markdown-body a[href]'), 'markdown');
const before = location.href;
document.querySelector('.markdown-body a[href]').click();
await new Promise((r) => setTimeout(r, 800));
out.stayed = location.href === before && !!document.querySelector('.markdown-body');
// The PDF: its first page drawn on the canvas.
q.documentStore.openDocument($pdf);
const reader = () => document.querySelector('.preview-reader');
const canvas = () => document.querySelector('.preview-canvas');
await wait(() => reader()?.dataset.loading === 'false' && reader().dataset.rendering === 'false' && canvas() && !canvas().hidden && canvas().width > 0, 'render');
// The page is measured only once the window is maximised and the reader has
// settled: the maximise arrives after the first render and re-fits the page
// (after its resize delay), which moves and redraws the canvas.
const shape = () => {
  const c = canvas(), r = c?.getBoundingClientRect();
  return r ? [innerWidth, innerHeight, c.width, c.height, Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height),
    reader().dataset.loading, reader().dataset.rendering].join() : '';
};
// The test tells the page that the window manager has maximised the window
// by creating a marker file, which the page asks the backend about.
const maximised = async () => JSON.parse(await window.webkit.messageHandlers.quillstone.postMessage({ cmd: 'check_file_exists', args: { filePath: '$home/maximised' } }));
const end = Date.now() + 90000;
while (!(await maximised())) {
  if (Date.now() > end) throw new Error('timed out waiting for the maximised window');
  await new Promise((r) => setTimeout(r, 50));
}
let last = '', since = Date.now();
await wait(() => {
  const now = shape();
  if (now !== last) { last = now; since = Date.now(); }
  return screen.availWidth - innerWidth < 64 && reader().dataset.rendering === 'false' && Date.now() - since > 600;
}, () => 'a page settled in the maximised window (' + last + '; screen ' + screen.availWidth + ')');
// Two frames later the settled page has been handed to the compositor.
for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
const c = canvas();
const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let dark = 0;
for (let i = 0; i < data.length; i += 4) if (data[i] < 100 && data[i + 1] < 100 && data[i + 2] < 160) dark++;
const r = c.getBoundingClientRect();
return { ...out, page: document.querySelector('.page-field input').value, count: document.querySelector('.page-count').textContent,
  width: c.width, height: c.height, dark, rect: [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)],
  viewport: [innerWidth, innerHeight], dpr: window.devicePixelRatio, errors: document.querySelectorAll('.preview-card').length };
JS
"$probe" --script "$home/probe.js" --keep-open >"$home/probe.out" 2>"$home/probe.err" &
probe_pid=$!
wid=
for _ in $(seq 2400); do
  [[ -z $wid ]] && wid=$(xdotool search --onlyvisible --name '^Quillstone — 青石$' 2>/dev/null | head -n1)
  if [[ -n $wid && ! -e $home/maximised ]] && xprop -id "$wid" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; then
    touch "$home/maximised"
  fi
  grep -q PROBE-RESULT "$home/probe.out" 2>/dev/null && break
  sleep 0.1
done
out=$(grep '^PROBE-RESULT ' "$home/probe.out" | cut -d' ' -f2-)
echo "probe: $out"
shots=${QS_TEST_OUTPUT:-$root/test-output}
mkdir -p "$shots"

field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2], {}, {"v": v}))' "$out" "$1" 2>/dev/null; }
check "native byte helper present" '[[ $(field "v[\"native\"]") == function ]]'
check "native read with digest: bytes as read, sizes of the files" '[[ $(field "\",\".join(\"%s:%d:%s\" % (r[\"name\"], r[\"size\"], r[\"same\"]) for r in v[\"reads\"])") == "big.bin:5242883:True,one.bin:1:True,empty.bin:0:True,招标文件.pdf:$size:True" ]]'
check "native read with digest: MD5 as md5sum gives it" '[[ $(field "\",\".join(r[\"md5\"] for r in v[\"reads\"])") == "$digests" ]]'
check "native plain read: its array moves whole without a copy" '[[ $(field "v[\"moved\"]") == "[5242883, 0, True]" ]]'
check "native read with digest: a missing file fails with its text" '[[ $(field "v[\"missing\"]") == "无法打开文件: $home/docs/missing.bin: 文件或文件夹不存在（No such file or directory, os error 2）" ]]'
check "staged save: the file's bytes, answered once" '[[ $(field "v[\"saved\"]") == null ]] && cmp -s "$home/docs/save.bin" "$home/out/新/save.bin" && [[ $(ls -A "$home/out/新") == save.bin ]]'
check "staged save: the staged file is removed once answered" '[[ $(field "v[\"again\"]") == "staged bytes not found: 文件或文件夹不存在（No such file or directory, os error 2）" && ! -e "$home/out/again.bin" ]]'
check "range read: edges, a border, the end and past it, bad numbers" '[[ $(field "v[\"ranges\"]") == "[[1, 196613, True], [1, 196613, True], [6, 196613, True], [65536, 196613, True], [2, 196613, True], [196613, 196613, True], [0, 196613, True], '"'"'ERR 读取文件失败: $home/docs/range.bin: 位置 196614 超出文件末尾（文件共 196613 字节）'"'"', '"'"'ERR invalid range of file at path: $home/docs/range.bin: offset and length must be whole numbers'"'"', '"'"'ERR invalid range of file at path: $home/docs/range.bin: offset and length must be whole numbers'"'"']" ]]'
check "range reads: several in one call, edges and a border among them, one after another; refusals" '[[ $(field "v[\"severalRanges\"]") == "[[11, 196613, True], '"'"'ERR 读取文件失败: $home/docs/range.bin: 位置 196614 超出文件末尾（文件共 196613 字节）'"'"', '"'"'ERR invalid ranges of file at path: $home/docs/range.bin: offsets and lengths in pairs'"'"', '"'"'ERR invalid range of file at path: $home/docs/range.bin: offset and length must be whole numbers'"'"', '"'"'ERR invalid range of file at path: $home/docs/range.bin: offset and length must be whole numbers'"'"', [0, 196613, True]]" && $(field "v[\"notList\"]") == "invalid ranges of file at path: $home/docs/range.bin: not an array" ]]'
check "range read: its array moves without a copy" '[[ $(field "v[\"rangeMoves\"]") == True ]]'
check "multi-range PDF: pages, outline, text and first page as from the whole bytes" '[[ $(field "v[\"sameFacts\"]") == True && $(field "v[\"samePixels\"]") == True ]]'
check "multi-range PDF: pdf.js's ranges, those asked at once read together, the first page from part of the file" '[[ $(field "v[\"chunked\"]") == True && $(field "v[\"batched\"]") == True && $(field "v[\"firstPageShare\"] < 0.5") == True ]]'
check "multi-range PDF: the ranges of a far page's tree asked for in one message and answered in one" '[[ $(field "len(v[\"farBatches\"]) <= 2 and max(v[\"farBatches\"]) >= 4") == True ]]'
check "multi-range PDF: the rest of the file handed over in pieces one after another, the pages then read from memory" '[[ $(field "v[\"restOnce\"]") == "[65536, True, 0, True]" ]]'
check "multi-range PDF: the rest of a larger file read a piece a task, and neither it nor the extra handles read in the task that asks" '[[ $(field "v[\"restPieces\"]") == "[0, True, True, 0]" ]]'
check "multi-range PDF: the extra handles read in pieces with a turn between, the same pages; none for a changed file" '[[ $(field "v[\"copies\"]") == "[2, True, True, True, True, 0]" ]]'
check "damaged multi-range PDF: fails as from its whole bytes, the file read in large pieces" '[[ $(field "v[\"cut\"][0] == v[\"cut\"][1] != \"opened\" and v[\"cutReads\"] < 40") == True ]]'
check "range-opened PDFs, a large one too, share the one worker" '[[ $(field "v[\"workers\"]") == "[1, 1, 9, 1]" ]]'
check "multi-range PDF: the preview shows its pages, drawn without animation frames" '[[ $(field "v[\"chunkedCount\"]") == "/ 8" ]]'
check "multi-range PDF: bookmark drafts" '[[ $(field "v[\"bookmarkDrafts\"]") == "[[1, 4, '"'"'总则'"'"'], [5, 8, '"'"'范围'"'"']]" ]]'
check "multi-range PDF: heading scan drafts" '[[ $(field "v[\"scanStatus\"]") == "已扫描 8 页并生成 3 个章节草稿。 (8/8)" && $(field "v[\"scanDrafts\"]") == "[[1, 3, '"'"'第一章 总则'"'"'], [4, 6, '"'"'第二章 技术要求'"'"'], [7, 8, '"'"'第三章 商务条款'"'"']]" ]]'
check "first page drawn on the canvas" '[[ $(field "v[\"page\"]") == 1 && $(field "v[\"count\"]") == "/ 3" && $(field "v[\"dark\"]") -gt 500 ]]'
check "canvas fitted to the page height" '[[ $(field "v[\"height\"]") -gt 300 && $(field "abs(v[\"width\"] * 800 - v[\"height\"] * 600) < 800") == True ]]'
check "markdown link leaves the app in place" '[[ $(field "v[\"stayed\"]") == True ]]'
check "markdown link handed to the default program" '[[ $(cat "$home/opened.txt" 2>/dev/null) == "https://example.com/tender" ]]'
# The canvas's region of a capture of the window itself (the page's
# coordinates are the window's: the web view fills it), checked against the
# window's real size. The page's text line lies in its middle band, with no
# floating control over it. A frame can reach the X server a moment after the
# page has handed it on, so the capture is taken again until it shows the
# page or the time is up.
geometry=$(xwininfo -id "$wid" 2>/dev/null | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w "x" h}')
check "window geometry is the page's viewport" '[[ -n $wid && $geometry == $(field '"'"'"%dx%d" % tuple(v["viewport"])'"'"') ]]'
crop=$(field '"%dx%d+%d+%d" % (v["rect"][2], v["rect"][3] * 3 // 5, v["rect"][0], v["rect"][1] + v["rect"][3] // 5)')
darkshare=
[[ -n $wid && -n $crop ]] && for _ in $(seq 25); do
  import -window "$wid" "$shots/window-preview.png" 2>/dev/null
  darkshare=$(convert "$shots/window-preview.png" -crop "$crop" +repage -colorspace Gray -threshold 40% -format "%[fx:1-mean]" info: 2>/dev/null)
  python3 -c "import sys; sys.exit(0 if 0.0005 < float(sys.argv[1]) < 0.2 else 1)" "${darkshare:-0}" 2>/dev/null && break
  sleep 0.2
done
kill $probe_pid 2>/dev/null; wait $probe_pid 2>/dev/null
echo "canvas region $crop, dark share $darkshare"
check "screenshot shows the page" '[[ -n $darkshare ]] && python3 -c "import sys; sys.exit(0 if 0.0005 < float(sys.argv[1]) < 0.2 else 1)" "$darkshare"'

rm -rf "$home"
echo "window preview: $passes passed, $fails failed"
[[ $fails -eq 0 ]]
