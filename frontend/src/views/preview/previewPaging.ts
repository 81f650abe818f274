// The preview's paging: drawing a page of the open PDF on the panel's
// canvas (the only road to it), going to a page, and a page that takes too
// long to draw stopped with its worker.
import { batch } from '@preact/signals';
import { errorText, showMessage } from '../../api/platform';
import { PDF_PAGE_FAILED_TEXT, PDF_PAGE_TIMEOUT_TEXT, undecodedText } from '../../pdf/openFailure';
import { previewLimits, recyclePdfWorker } from '../../pdf/pdfjs';
import { PreviewTimeout, quietly, withinLimit, type PreviewState } from './previewState';
import { renderPdfPage } from './renderPage';

export function createPaging(state: PreviewState) {
  const { pdf, pageCount, currentPage, pageField, pageProblem, unreadableReason, rendering, scale, counters } = state;

  // Only the latest render clears the flag.
  async function renderPage(page: number, at: number): Promise<void> {
    const target = state.view.canvas;
    const doc = pdf.peek();
    if (!target || !doc) return;
    const number = ++counters.render;
    rendering.value = true;
    const current = (): boolean => number === counters.render && pdf.peek() === doc;
    try {
      const undecoded = await withinLimit(renderPdfPage(doc, page, target, at), previewLimits.drawMs);
      if (current())
        pageProblem.value = undecoded > 0 ? `第 ${page} 页${PDF_PAGE_FAILED_TEXT}: ${undecodedText(undecoded)}` : null;
    } catch (err) {
      if (!current()) return;
      if (err instanceof PreviewTimeout) stopLatePage(page);
      else pageProblem.value = `第 ${page} 页${PDF_PAGE_FAILED_TEXT}: ${errorText(err)}`;
    } finally {
      if (number === counters.render) rendering.value = false;
    }
  }

  // A page still not drawn at its limit: its worker is ended (which frees
  // what it took and ends the document with it) and the card says why.
  function stopLatePage(page: number): void {
    const doc = state.openedDocument.peek();
    counters.load += 1;
    batch(() => {
      state.replacePdf(null);
      pageCount.value = 0;
      pageProblem.value = null;
      unreadableReason.value = `第 ${page} 页: ${PDF_PAGE_TIMEOUT_TEXT}`;
      state.loading.value = false;
    });
    void recyclePdfWorker();
    showMessage(`加载PDF失败: ${doc?.file_name ?? ''}: 第 ${page} 页: ${PDF_PAGE_TIMEOUT_TEXT}`, 'error');
  }

  function goToPage(n: number): void {
    if (!pdf.peek() || !Number.isInteger(n) || n < 1 || n > pageCount.peek()) return;
    currentPage.value = n;
    pageField.value = String(n);
    quietly(renderPage(n, scale.peek()));
  }

  return { renderPage, goToPage };
}

export type PreviewPaging = ReturnType<typeof createPaging>;
