// The state and operations of the document preview. One controller lives as
// long as its panel. A load counter keeps a late file read, PDF open or
// conversion from overwriting a newer load, and the render counter lets only
// the latest render clear the rendering flag.
import { batch, signal } from '@preact/signals';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { errorText, readFileBytes, showMessage } from '../../api/platform';
import type { ProjectDocument } from '../../api/records';
import { nextTask } from '../../lib/nextTask';
import { countWhenSettled, stepCounts } from '../../lib/stepCounts';
import {
  PDF_CIPHER_REASON,
  PDF_NO_PAGES_REASON,
  PDF_OPEN_TIMEOUT_REASON,
  PDF_PAGE_FAILED_TEXT,
  PDF_PAGE_TIMEOUT_TEXT,
  PDF_PASSWORD_REASON,
  pdfOpenFailureReason,
  undecodedText,
} from '../../pdf/openFailure';
import { inspectPdf } from '../../pdf/pdfFiles';
import { openPdfFile, previewLimits, recyclePdfWorker } from '../../pdf/pdfjs';
import { classificationStore } from '../../stores/classificationStore';
import { documentStore } from '../../stores/documentStore';
import { documentFileType } from '../../stores/fileType';
import { projectStore } from '../../stores/projectStore';
import { createDraftingState } from './drafting';
import { decodeUtf8, renderMarkdown } from './markdown';
import { availableSize, clampScale, ZOOM_STEP } from './pageMath';
import { renderPdfPage } from './renderPage';

export type FitMode = 'page' | 'width' | 'manual';

const twoFrames = (): Promise<void> => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));

// Rejected when a step of the preview takes longer than its limit.
class PreviewTimeout extends Error {
  override name = 'PreviewTimeout';
}

// The work, or PreviewTimeout once `ms` have passed without its outcome.
function withinLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new PreviewTimeout()), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

// pdf.js asks for a password: whether the file really needs one is the
// backend's to say (qpdf opens files whose encryption pdf.js reads wrong).
async function passwordReason(path: string): Promise<string> {
  try {
    return (await inspectPdf(path)).needs_password ? PDF_PASSWORD_REASON : PDF_CIPHER_REASON;
  } catch {
    return PDF_PASSWORD_REASON;
  }
}

function findDocument(id: number): ProjectDocument | undefined {
  return documentStore.documents.peek().find((d) => d.id === id);
}

// The room for a page in the laid-out reading area, its margins read now.
function measureArea(area: HTMLElement): { width: number; height: number } {
  const style = getComputedStyle(area);
  const px = (v: string): number => Number.parseFloat(v) || 0;
  return availableSize(area.clientWidth, area.clientHeight, {
    top: px(style.paddingTop),
    right: px(style.paddingRight),
    bottom: px(style.paddingBottom),
    left: px(style.paddingLeft),
  });
}

export function createPreviewController() {
  const currentDocumentId = signal<number | null>(null);
  // The record of the current document as it was opened; the views prefer
  // the store's record while the store lists it.
  const openedDocument = signal<ProjectDocument | null>(null);
  const pdf = signal<PDFDocumentProxy | null>(null);
  const pageCount = signal(0);
  const currentPage = signal(1);
  const markdownHtml = signal<string | null>(null);
  // Why pdf.js could not open the current PDF; its card shows the reason.
  const unreadableReason = signal<string | null>(null);
  // Why the current page is not drawn (the reading area says so).
  const pageProblem = signal<string | null>(null);
  const scale = signal(1);
  const fitMode = signal<FitMode>('page');
  const pageField = signal('1');
  const loading = signal(false);
  const rendering = signal(false);
  const drawer = {
    open: signal(false),
    disciplineId: signal<number | null>(null),
    subdisciplineId: signal<number | null>(null),
    classifying: signal(false),
  };
  const drafting = createDraftingState({
    pdf,
    currentDocumentId,
    currentPage,
    pageCount,
    goToPage: (n) => goToPage(n),
    reloadComputedPackages: () => reloadComputedPackages(),
  });

  let loadCounter = 0;
  let renderCounter = 0;
  let canvas: HTMLCanvasElement | null = null;
  let area: HTMLElement | null = null;

  // Puts another PDF (or none) in place and frees the one it replaces.
  function replacePdf(next: PDFDocumentProxy | null): void {
    const old = pdf.peek();
    pdf.value = next;
    if (old && old !== next) void old.loadingTask.destroy().catch(() => {});
  }

  function beginLoad(doc: ProjectDocument, page: number): number {
    const number = ++loadCounter;
    batch(() => {
      currentDocumentId.value = doc.id;
      openedDocument.value = doc;
      loading.value = true;
      replacePdf(null);
      pageCount.value = 0;
      currentPage.value = page;
      pageField.value = String(page);
      markdownHtml.value = null;
      unreadableReason.value = null;
      pageProblem.value = null;
    });
    drafting.resetDraftingState();
    return number;
  }

  // The only road to the canvas: only the latest render clears the flag.
  async function renderPage(page: number, at: number): Promise<void> {
    const target = canvas;
    const doc = pdf.peek();
    if (!target || !doc) return;
    const number = ++renderCounter;
    rendering.value = true;
    const current = (): boolean => number === renderCounter && pdf.peek() === doc;
    try {
      const undecoded = await withinLimit(renderPdfPage(doc, page, target, at), previewLimits.drawMs);
      if (current())
        pageProblem.value = undecoded > 0 ? `第 ${page} 页${PDF_PAGE_FAILED_TEXT}: ${undecodedText(undecoded)}` : null;
    } catch (err) {
      if (!current()) return;
      if (err instanceof PreviewTimeout) stopLatePage(page);
      else pageProblem.value = `第 ${page} 页${PDF_PAGE_FAILED_TEXT}: ${errorText(err)}`;
    } finally {
      if (number === renderCounter) rendering.value = false;
    }
  }

  // A page still not drawn at its limit: its worker is ended (which frees
  // what it took and ends the document with it) and the card says why.
  function stopLatePage(page: number): void {
    const doc = openedDocument.peek();
    loadCounter += 1;
    batch(() => {
      replacePdf(null);
      pageCount.value = 0;
      pageProblem.value = null;
      unreadableReason.value = `第 ${page} 页: ${PDF_PAGE_TIMEOUT_TEXT}`;
      loading.value = false;
    });
    void recyclePdfWorker();
    showMessage(`加载PDF失败: ${doc?.file_name ?? ''}: 第 ${page} 页: ${PDF_PAGE_TIMEOUT_TEXT}`, 'error');
  }

  const quietly = (work: Promise<void>): void => {
    work.catch(() => {
      /* render failures outside a load are not reported */
    });
  };

  function goToPage(n: number): void {
    if (!pdf.peek() || !Number.isInteger(n) || n < 1 || n > pageCount.peek()) return;
    currentPage.value = n;
    pageField.value = String(n);
    quietly(renderPage(n, scale.peek()));
  }

  // `settle` waits until the layout to fit into is in place: two frames
  // after a resize; after an opening, the next task (the panel's new state
  // is rendered by then, and an opening leaves the reading area's size).
  async function fitPage(page: number = currentPage.peek(), settle = twoFrames): Promise<void> {
    const doc = pdf.peek();
    if (!doc || !area) return;
    await settle();
    if (pdf.peek() !== doc || !area) return;
    const size = (await doc.getPage(page)).getViewport({ scale: 1 });
    if (pdf.peek() !== doc || !area) return;
    const next = clampScale(measureArea(area).height / size.height);
    batch(() => {
      scale.value = next;
      fitMode.value = 'page';
    });
    await renderPage(page, next);
    area?.scrollTo({ top: 0 });
  }

  async function fitWidth(): Promise<void> {
    const doc = pdf.peek();
    if (!doc || !area || !canvas) return;
    await twoFrames();
    if (pdf.peek() !== doc || !area) return;
    const page = currentPage.peek();
    const size = (await doc.getPage(page)).getViewport({ scale: 1 });
    if (pdf.peek() !== doc || !area) return;
    const setWidthScale = (width: number): number => {
      const next = clampScale(width / size.width);
      batch(() => {
        scale.value = next;
        fitMode.value = 'width';
      });
      return next;
    };
    await renderPage(page, setWidthScale(measureArea(area).width));
    await twoFrames();
    if (pdf.peek() !== doc || !area || !canvas) return;
    const available = measureArea(area).width;
    if (canvas.getBoundingClientRect().width > available + 1) {
      await renderPage(page, setWidthScale(available - 2));
    }
  }

  function zoomBy(delta: number): void {
    if (!pdf.peek()) return;
    batch(() => {
      scale.value = clampScale(scale.peek() + delta);
      fitMode.value = 'manual';
    });
    quietly(renderPage(currentPage.peek(), scale.peek()));
  }

  function zoomActual(): void {
    if (!pdf.peek()) return;
    batch(() => {
      scale.value = 1;
      fitMode.value = 'manual';
    });
    quietly(renderPage(currentPage.peek(), 1));
  }

  async function loadPdfDocument(id: number, startPage = 1): Promise<void> {
    const doc = findDocument(id);
    if (!doc) return;
    const number = beginLoad(doc, startPage);
    try {
      const opening = openPdfFile(doc.file_path);
      const opened = await withinLimit(opening, previewLimits.openMs).catch((err: unknown) => {
        // The worker is ended: an open that stays busy frees what it took.
        if (err instanceof PreviewTimeout) {
          opening.then(
            (late) => void late.loadingTask.destroy().catch(() => {}),
            () => {},
          );
          void recyclePdfWorker();
        }
        throw err;
      });
      if (number !== loadCounter) {
        void opened.loadingTask.destroy().catch(() => {});
        return;
      }
      if (opened.numPages === 0) {
        void opened.loadingTask.destroy().catch(() => {});
        unreadableReason.value = PDF_NO_PAGES_REASON;
        return;
      }
      batch(() => {
        replacePdf(opened);
        pageCount.value = opened.numPages;
        currentPage.value = startPage;
        pageField.value = String(startPage);
      });
      await fitPage(startPage, nextTask);
      if (number === loadCounter) void drafting.offerKeptDrafts();
    } catch (err) {
      if (number === loadCounter) {
        // The document stays current with nothing open.
        let reason = err instanceof PreviewTimeout ? PDF_OPEN_TIMEOUT_REASON : pdfOpenFailureReason(err);
        if (reason === PDF_PASSWORD_REASON) reason = await passwordReason(doc.file_path);
        if (number !== loadCounter) return;
        batch(() => {
          replacePdf(null);
          pageCount.value = 0;
          unreadableReason.value = reason;
        });
        showMessage(`加载PDF失败: ${reason === null ? errorText(err) : `${doc.file_name}: ${reason}`}`, 'error');
      }
    } finally {
      if (number === loadCounter) loading.value = false;
      stepCounts.previewLoads += 1;
    }
  }

  async function loadMarkdownDocument(id: number): Promise<void> {
    const doc = findDocument(id);
    if (!doc) return;
    const number = beginLoad(doc, 1);
    try {
      const bytes = await readFileBytes(doc.file_path);
      if (number !== loadCounter) return;
      const html = renderMarkdown(decodeUtf8(bytes));
      if (number !== loadCounter) return;
      markdownHtml.value = html;
    } catch (err) {
      if (number === loadCounter) showMessage(`加载 Markdown 失败: ${errorText(err)}`, 'error');
    } finally {
      if (number === loadCounter) loading.value = false;
      stepCounts.previewLoads += 1;
    }
  }

  // A type that has no inline preview: its card shows.
  function showWithoutPreview(doc: ProjectDocument): void {
    loadCounter += 1;
    batch(() => {
      currentDocumentId.value = doc.id;
      openedDocument.value = doc;
      replacePdf(null);
      pageCount.value = 0;
      markdownHtml.value = null;
      unreadableReason.value = null;
      pageProblem.value = null;
      loading.value = false;
    });
    drafting.resetDraftingState();
  }

  // After a resize: the page or the width fitted again; a manual scale stays.
  function refit(): void {
    const mode = fitMode.peek();
    const work = mode === 'page' ? fitPage() : mode === 'width' ? fitWidth() : Promise.resolve();
    quietly(countWhenSettled('previewResizes', work));
  }

  // A request of the document store with the source "manual".
  function openRequested(id: number): void {
    const doc = findDocument(id);
    if (!doc) return;
    const type = documentFileType(doc);
    if (type === 'markdown') void loadMarkdownDocument(id);
    else if (type === 'pdf') {
      if (currentDocumentId.peek() === id && pdf.peek()) goToPage(1);
      else void loadPdfDocument(id, 1);
    } else showWithoutPreview(doc);
  }

  // The panel empties itself whenever the current project is set.
  function reset(): void {
    loadCounter += 1;
    batch(() => {
      replacePdf(null);
      currentPage.value = 1;
      pageCount.value = 0;
      scale.value = 1;
      loading.value = false;
      rendering.value = false;
      currentDocumentId.value = null;
      openedDocument.value = null;
      pageField.value = '1';
      fitMode.value = 'page';
      drawer.open.value = false;
      drawer.disciplineId.value = null;
      drawer.subdisciplineId.value = null;
      markdownHtml.value = null;
      unreadableReason.value = null;
      pageProblem.value = null;
    });
    drafting.resetDraftingState();
  }

  // The computed packages of the current project, then the documents of the
  // selected package (or of the first, when none is selected).
  async function reloadComputedPackages(): Promise<void> {
    const project = projectStore.currentProject.peek();
    if (!project) return;
    const list = await classificationStore.loadComputedPackages(project.id);
    const selectedId = classificationStore.selectedComputedPackageId.peek();
    const pkg = list.find((p) => p.id === selectedId) ?? list[0];
    if (pkg) await classificationStore.loadComputedPackageDocuments(project.id, pkg);
  }

  return {
    currentDocumentId,
    openedDocument,
    pdf,
    pageCount,
    currentPage,
    markdownHtml,
    unreadableReason,
    pageProblem,
    scale,
    fitMode,
    pageField,
    loading,
    rendering,
    drawer,
    drafting,
    setCanvas: (el: HTMLCanvasElement | null) => {
      canvas = el;
    },
    setArea: (el: HTMLElement | null) => {
      area = el;
    },
    goToPage,
    fitPage: (page?: number) => quietly(countWhenSettled('previewFits', fitPage(page))),
    fitWidth: () => quietly(countWhenSettled('previewFits', fitWidth())),
    refit,
    zoomIn: () => zoomBy(ZOOM_STEP),
    zoomOut: () => zoomBy(-ZOOM_STEP),
    zoomActual,
    loadPdfDocument,
    loadMarkdownDocument,
    openRequested,
    reset,
    reloadComputedPackages,
  };
}

export type PreviewController = ReturnType<typeof createPreviewController>;
