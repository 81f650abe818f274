// The parts of the preview's controller, each on its own: paging (the
// render guard of the panel, a late page), fitting (the page's height and
// width, zoom, a manual scale after a resize) and loading (an overtaken load, the reasons a PDF
// is not shown). Real PDFs give the pages' sizes; drawing on a canvas and
// opening a file are the test's to finish.
import { PDFDocument } from 'pdf-lib';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProjectDocument } from '../src/api/records';
import { PDF_NO_PAGES_REASON, PDF_PAGE_FAILED_TEXT, PDF_PAGE_TIMEOUT_TEXT } from '../src/pdf/openFailure';
import { createFitting } from '../src/views/preview/previewFitting';
import { createLoading } from '../src/views/preview/previewLoading';
import { createPaging } from '../src/views/preview/previewPaging';
import { createPreviewState } from '../src/views/preview/previewState';
import { openPdfInNode } from './support/pdfFixtures';

// Each draw waits for the test: [page, scale, settle, fail].
const draws: { page: number; scale: number; settle: (undecoded?: number) => void; fail: (e: Error) => void }[] = [];
vi.mock('../src/views/preview/renderPage', () => ({
  renderPdfPage: (_pdf: unknown, page: number, _canvas: unknown, scale: number) =>
    new Promise<number>((ok, no) => draws.push({ page, scale, settle: (u = 0) => ok(u), fail: no })),
}));
const pdfModule = vi.hoisted(() => ({
  limits: { openMs: 45_000, drawMs: 45_000 },
  recycled: 0,
  open: (path: string): Promise<unknown> => Promise.reject(new Error(`no file ${path}`)),
}));
vi.mock('../src/pdf/pdfjs', () => ({
  previewLimits: pdfModule.limits,
  recyclePdfWorker: async () => {
    pdfModule.recycled += 1;
  },
  openPdfFile: (path: string) => pdfModule.open(path),
}));
const messages: string[] = [];
vi.mock('../src/api/platform', () => ({
  errorText: (err: unknown) => (err instanceof Error ? err.message : String(err)),
  showMessage: (text: string) => messages.push(text),
  readFileBytes: async () => new Uint8Array(0),
}));
vi.mock('../src/views/preview/markdown', () => ({ decodeUtf8: () => '', renderMarkdown: () => '' }));
vi.mock('../src/pdf/pdfFiles', () => ({ inspectPdf: async () => ({ needs_password: true }) }));
const listed = vi.hoisted(() => ({ documents: [] as ProjectDocument[] }));
vi.mock('../src/stores/documentStore', async () => {
  const { signal: makeSignal } = await import('@preact/signals');
  const documents = makeSignal<ProjectDocument[]>([]);
  return {
    documentStore: {
      documents: {
        peek: () => listed.documents,
        get value() {
          return documents.value;
        },
      },
    },
  };
});

const settled = () => new Promise((r) => setTimeout(r, 0));
const pdfOf = async (sizes: [number, number][]) => {
  const doc = await PDFDocument.create();
  for (const size of sizes) doc.addPage(size);
  return openPdfInNode(await doc.save());
};

beforeEach(() => {
  draws.length = 0;
  messages.length = 0;
  pdfModule.limits.drawMs = 45_000;
  pdfModule.recycled = 0;
});

describe('paging', () => {
  function opened(pages: number) {
    const state = createPreviewState();
    state.view.canvas = {} as HTMLCanvasElement;
    state.pdf.value = { loadingTask: { destroy: async () => {} } } as unknown as PDFDocumentProxy;
    state.pageCount.value = pages;
    state.openedDocument.value = { file_name: '图纸.pdf' } as ProjectDocument;
    return { state, paging: createPaging(state) };
  }

  it('lets only the latest draw clear the flag, names a page that failed, and goes to pages of the document only', async () => {
    const { state, paging } = opened(10);
    paging.goToPage(3);
    paging.goToPage(4);
    expect([state.currentPage.value, state.pageField.value, state.rendering.value]).toEqual([4, '4', true]);
    draws[1]!.settle(2);
    await settled();
    expect(state.rendering.value).toBe(false);
    expect(state.pageProblem.value).toContain(`第 4 页${PDF_PAGE_FAILED_TEXT}`);
    // The overtaken draw ends later: it changes nothing.
    draws[0]!.fail(new Error('late'));
    await settled();
    expect(state.pageProblem.value).toContain('第 4 页');
    for (const n of [0, 11, 2.5]) paging.goToPage(n);
    expect(draws).toHaveLength(2);
    paging.goToPage(10);
    draws[2]!.fail(new Error('Invalid page request'));
    await settled();
    expect(state.pageProblem.value).toBe(`第 10 页${PDF_PAGE_FAILED_TEXT}: Invalid page request`);
  });

  it('ends a page not drawn within its limit with the worker, and says why', async () => {
    pdfModule.limits.drawMs = 20;
    const { state, paging } = opened(5);
    paging.goToPage(3);
    await vi.waitFor(() => expect(state.unreadableReason.value).toBe(`第 3 页: ${PDF_PAGE_TIMEOUT_TEXT}`));
    expect([state.pdf.value, state.pageCount.value, state.rendering.value, pdfModule.recycled]).toEqual([null, 0, false, 1]);
    expect(messages).toEqual([`加载PDF失败: 图纸.pdf: 第 3 页: ${PDF_PAGE_TIMEOUT_TEXT}`]);
  });
});

describe('fitting', () => {
  it("fits the page's height or width into the area, zooms within limits, and keeps a manual scale after a resize", async () => {
    const state = createPreviewState();
    const rendered: [number, number][] = [];
    const fitting = createFitting(state, { renderPage: async (page, scale) => void rendered.push([page, scale]) }, () => ({
      width: 900,
      height: 600,
    }));
    state.view.area = { scrollTo: () => {} } as unknown as HTMLElement;
    state.view.canvas = { getBoundingClientRect: () => ({ width: 880 }) } as HTMLCanvasElement;
    state.pdf.value = await pdfOf([
      [600, 800],
      [1800, 400],
    ]);
    const now = async () => {};
    await fitting.fitPage(1, now);
    expect([rendered.at(-1), state.fitMode.value]).toEqual([[1, 0.75], 'page']);
    state.currentPage.value = 2;
    await fitting.fitWidth(now);
    expect([rendered.at(-1), state.fitMode.value]).toEqual([[2, 0.5], 'width']);
    for (let i = 0; i < 20; i++) fitting.zoomBy(0.25);
    expect([state.scale.value, state.fitMode.value]).toEqual([3, 'manual']);
    fitting.zoomActual();
    expect(rendered.at(-1)).toEqual([2, 1]);
    // A resize keeps a manual scale.
    const count = rendered.length;
    fitting.refit();
    await settled();
    expect(rendered).toHaveLength(count);
    await state.pdf.value.loadingTask.destroy();
  });
});

describe('loading', () => {
  const doc = (id: number, name: string): ProjectDocument =>
    ({ id, file_name: name, file_path: `/docs/${name}` }) as ProjectDocument;

  it('opens the latest of two requests, frees the overtaken one, and says why a PDF of no pages is not shown', async () => {
    listed.documents = [doc(1, '一.pdf'), doc(2, '二.pdf'), doc(3, '空.pdf')];
    const state = createPreviewState();
    const fitted: number[] = [];
    const hooks = { resets: 0, offers: 0 };
    const loading = createLoading(
      state,
      { goToPage: () => {} },
      { fitPage: async (page) => void fitted.push(page ?? 1) },
      { resetDrafts: () => (hooks.resets += 1), offerKeptDrafts: () => (hooks.offers += 1) },
    );
    const destroyed: string[] = [];
    // The page to be shown is asked of the worker as soon as its document
    // is open and current, before the panel fits it.
    const asked: [string, number][] = [];
    const openings = new Map<string, (pages: number) => void>();
    pdfModule.open = (path) =>
      new Promise((ok) =>
        openings.set(path, (numPages) =>
          ok({
            numPages,
            getPage: async (n: number) => void asked.push([path, n]),
            loadingTask: { destroy: async () => void destroyed.push(path) },
          }),
        ),
      );
    const first = loading.loadPdfDocument(1);
    const second = loading.loadPdfDocument(2, 7);
    expect(state.loading.value).toBe(true);
    openings.get('/docs/二.pdf')!(9);
    await second;
    openings.get('/docs/一.pdf')!(3);
    await first;
    expect([state.currentDocumentId.value, state.pageCount.value, state.currentPage.value, fitted]).toEqual([2, 9, 7, [7]]);
    expect([destroyed, state.loading.value, hooks]).toEqual([['/docs/一.pdf'], false, { resets: 2, offers: 1 }]);
    expect(asked).toEqual([['/docs/二.pdf', 7]]);

    const empty = loading.loadPdfDocument(3);
    openings.get('/docs/空.pdf')!(0);
    await empty;
    expect([state.pdf.value, state.unreadableReason.value, destroyed.at(-1)]).toEqual([
      null,
      PDF_NO_PAGES_REASON,
      '/docs/空.pdf',
    ]);

    // The panel emptied: nothing current, the first page at scale 1.
    state.scale.value = 2;
    loading.unload();
    expect([state.currentDocumentId.value, state.scale.value, state.pageField.value, state.unreadableReason.value]).toEqual([
      null,
      1,
      '1',
      null,
    ]);
  });

  it('keeps the document current with its reason and a message when it cannot be opened', async () => {
    listed.documents = [doc(4, '坏.pdf')];
    const state = createPreviewState();
    const loading = createLoading(
      state,
      { goToPage: () => {} },
      { fitPage: async () => {} },
      {
        resetDrafts: () => {},
        offerKeptDrafts: () => {},
      },
    );
    pdfModule.open = () => Promise.reject(Object.assign(new Error('No password given'), { name: 'PasswordException' }));
    await loading.loadPdfDocument(4);
    expect([state.currentDocumentId.value, state.pdf.value, state.loading.value]).toEqual([4, null, false]);
    expect(state.unreadableReason.value).not.toBeNull();
    expect(messages).toEqual([`加载PDF失败: 坏.pdf: ${state.unreadableReason.value}`]);

    // A file that cannot be read at all keeps the backend's text as its
    // reason, so the panel shows why rather than the card of the formats
    // without a preview.
    messages.length = 0;
    const refusal = '不能读取此文件: /media/u/坏.pdf（它不在主目录中，也不是在打开对话框中选择的）';
    pdfModule.open = () => Promise.reject(new Error(refusal));
    await loading.loadPdfDocument(4);
    expect([state.pdf.value, state.unreadableReason.value]).toEqual([null, refusal]);
    expect(messages).toEqual([`加载PDF失败: ${refusal}`]);
  });
});
