// The start of every probe script that opens documents in the preview of the
// real window: waiting, the page's message boxes recorded instead of shown,
// the drafting panel's parts, and opening a document until its page is
// drawn. The benchmark's own script follows it in the same function body.
const wait = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
};
// A failed load ends the run with the texts of the message boxes.
const messages = [];
const bridge = window.webkit.messageHandlers.quillstone;
const post = bridge.postMessage.bind(bridge);
bridge.postMessage = (m) =>
  m?.cmd === 'plugin:dialog|message' ? (messages.push(m.args.message), Promise.resolve('null')) : post(m);
await wait(() => window.__quillstone);
const q = window.__quillstone;
const reader = () => document.querySelector('.preview-reader');
const canvas = () => document.querySelector('.preview-canvas');
const drawn = () => {
  const r = reader();
  const c = canvas();
  return r && r.dataset.loading === 'false' && r.dataset.rendering === 'false' && c && !c.hidden && c.width > 0;
};
// The chapter drafting panel, a button of it by its label and its status
// line; whenChanged resolves with the time at which test() first holds
// after a change in the page.
const panel = () => document.querySelector('.chapter-draft-panel');
const button = (root, text) => [...(root?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === text);
const statusText = () => document.querySelector('.chapter-draft-panel .draft-status')?.textContent ?? '';
const whenChanged = (test) =>
  new Promise((done) => {
    const observer = new MutationObserver(() => {
      if (test()) {
        observer.disconnect();
        done(performance.now());
      }
    });
    observer.observe(document.body, { childList: true, characterData: true, subtree: true, attributes: true });
  });
// Opens the document in the preview and resolves with the milliseconds until
// its page is drawn. The reader's state is watched from the first change in
// the page on, as the old document is still shown until then.
const openInPreview = (id) =>
  new Promise((done, fail) => {
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
      if (document.querySelector('.preview-card')) {
        observer.disconnect();
        fail(new Error('the preview could not show the PDF: ' + messages.join(' | ')));
      } else if (drawn()) {
        observer.disconnect();
        done(performance.now() - t0);
      }
    });
    observer.observe(document.body, {
      attributes: true,
      subtree: true,
      attributeFilter: ['data-loading', 'data-rendering', 'hidden', 'width'],
    });
    q.documentStore.openDocument(id);
  });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The web process's resident size, for the scripts whose benchmark runs
// bench/rss_sampler.py with RSSFILE: the latest sample, and one taken after
// the call.
const rssDecoder = new TextDecoder();
const sampleRss = () => {
  const [seq, kb] = rssDecoder.decode(window.__quillstoneNative.readFile('RSSFILE')).trim().split(' ').map(Number);
  return { seq, kb };
};
const rss = async () => {
  const seq = sampleRss().seq;
  await wait(() => sampleRss().seq >= seq + 2, 20000);
  return sampleRss().kb;
};
