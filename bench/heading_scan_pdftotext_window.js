// Runs in the real window (quillstone-probe): one heading scan of the
// drafting panel on the big Chromium-printed PDF, from the click on
// "标题补全" to the status line's final text, after a warm-up scan of a
// shorter one; with the longest time the page's event loop could not turn
// (a timer of 0 ms re-armed at once: the gap between two of its turns
// bounds the longest main-thread task), the frames drawn and the panel's
// changes during the measured scan. Each stall over 100 ms is returned with
// its bounds in epoch ms (performance.timeOrigin + now), for the benchmark
// to set against the main thread's CPU time over it (main_thread_cpu.py).
// Stalls in the AFTER_MS ms after the final status (the found drafts drawn)
// are returned apart. With SPLIT true, a loop of messages the page sends
// itself (each one a task of its own) runs beside the timer: a gap between
// two of its turns holds only the tasks that came in between, and each stall
// is returned with the gaps over SPLIT_MS in it, marked where an animation
// frame ran in one (the window's rendering update). BIG, WARM, SMALL, PAGES,
// AFTER_MS and SPLIT are replaced by heading_scan_pdftotext_bench.sh.
// It follows bench/window_page.js.
await wait(() => [BIG, WARM, SMALL].every((id) => q.documentStore.documents.value.some((d) => d.id === id)));
const scan = async (id, pages) => {
  await openInPreview(SMALL);
  await openInPreview(id);
  button(document.querySelector('.page-toolbar'), '章节工作台').click();
  await wait(() => panel()?.getAttribute('aria-busy') === 'false' && !button(panel(), '标题补全').disabled);
  const finished = new RegExp(`^(?:已扫描 ${pages} 页并生成 (\\d+) 个章节草稿。|已完成页面扫描)`);
  let longest = 0;
  let longestAt = 0;
  let longestStatus = '';
  let over100 = 0;
  let over100Drawing = 0;
  const stalls = [];
  let drawing = false;
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    if (now - last > 100) over100 += 1;
    // (a stall while the preview draws its page, which the panel's opening
    // re-fits, is the drawing's as much as the scan's)
    if (now - last > 100 && drawing) over100Drawing += 1;
    if (now - last > 100)
      stalls.push({ from: performance.timeOrigin + last, to: performance.timeOrigin + now, at: now - t0, drawing });
    drawing = document.querySelector('.preview-reader')?.dataset.rendering === 'true';
    if (now - last > longest) {
      longest = now - last;
      longestAt = now - t0;
      longestStatus = document.querySelector('.chapter-draft-panel .draft-scan')?.textContent || statusText();
    }
    last = now;
    if (running) setTimeout(tick, 0);
  };
  let frames = 0;
  const frame = () => {
    frames += 1;
    if (running) requestAnimationFrame(frame);
  };
  let changes = 0;
  const watch = new MutationObserver((list) => (changes += list.length));
  watch.observe(panel(), { childList: true, characterData: true, subtree: true });
  const done = whenChanged(() => finished.test(statusText()));
  // (the split: the gaps between pings, and the frames' times)
  const gaps = [];
  const frameTimes = [];
  if (SPLIT) {
    const channel = new MessageChannel();
    let lastPing = performance.now();
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - lastPing > SPLIT_MS) gaps.push([performance.timeOrigin + lastPing, performance.timeOrigin + now]);
      lastPing = now;
      if (running) channel.port2.postMessage(null);
    };
    channel.port2.postMessage(null);
    const stamp = () => {
      frameTimes.push(performance.timeOrigin + performance.now());
      if (running) requestAnimationFrame(stamp);
    };
    requestAnimationFrame(stamp);
  }
  setTimeout(tick, 0);
  requestAnimationFrame(frame);
  const t0 = performance.now();
  last = t0;
  button(panel(), '标题补全').click();
  const end = await done;
  // The drafts the scan found are drawn after its final status: the event
  // loop is watched for a while longer, and the stalls after the end are
  // counted apart (those of the list's drawing).
  const ended = stalls.length;
  const scanned = { longest, longestAt, longestStatus, over100, over100Drawing, frames, changes };
  await new Promise((r) => setTimeout(r, AFTER_MS));
  running = false;
  watch.disconnect();
  const after = stalls.splice(ended);
  for (const s of [...stalls, ...after])
    s.tasks = gaps
      .filter(([from, to]) => to > s.from && from < s.to)
      .map(([from, to]) => ({ from, to, frame: frameTimes.some((t) => t >= from && t <= to) }));
  const m = finished.exec(statusText());
  return {
    ms: end - t0,
    ...scanned,
    stalls,
    after,
    drafts: Number(m?.[1] ?? 0),
    status: statusText(),
  };
};
await scan(WARM, 100);
const r = await scan(BIG, PAGES);
// (as JSON text: a result of many stalls once came back from the window as
// "Unsupported result type")
return JSON.stringify({ ...r, pages: PAGES });
