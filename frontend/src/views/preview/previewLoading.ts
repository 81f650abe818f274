// The preview's loading: a document opened as its type asks (a PDF by
// ranges, a Markdown file as text, a card for the others), a PDF that
// cannot be opened reported with its reason, and the panel emptied.
import { batch } from '@preact/signals';
import { errorText, readFileBytes, showMessage } from '../../api/platform';
import type { ProjectDocument } from '../../api/records';
import { nextTask } from '../../lib/nextTask';
import { stepCounts } from '../../lib/stepCounts';
import {
  PDF_CIPHER_REASON,
  PDF_NO_PAGES_REASON,
  PDF_OPEN_TIMEOUT_REASON,
  PDF_PASSWORD_REASON,
  pdfOpenFailureReason,
} from '../../pdf/openFailure';
import { inspectPdf } from '../../pdf/pdfFiles';
import { openPdfFile, previewLimits, recyclePdfWorker } from '../../pdf/pdfjs';
import { documentStore } from '../../stores/documentStore';
import { documentFileType } from '../../stores/fileType';
import { decodeUtf8, renderMarkdown } from './markdown';
import type { PreviewFitting } from './previewFitting';
import type { PreviewPaging } from './previewPaging';
import { PreviewTimeout, withinLimit, type PreviewState } from './previewState';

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

// What a load does beside the preview's own state: the drafts of the
// document it replaces go, and those kept for the new one are offered.
export interface LoadHooks {
  resetDrafts(): void;
  offerKeptDrafts(): void;
}

export function createLoading(
  state: PreviewState,
  paging: Pick<PreviewPaging, 'goToPage'>,
  fitting: Pick<PreviewFitting, 'fitPage'>,
  hooks: LoadHooks,
) {
  const { currentDocumentId, openedDocument, pdf, pageCount, currentPage, pageField, markdownHtml, counters } = state;
  const { unreadableReason, pageProblem, loading } = state;

  function beginLoad(doc: ProjectDocument, page: number): number {
    const number = ++counters.load;
    batch(() => {
      currentDocumentId.value = doc.id;
      openedDocument.value = doc;
      loading.value = true;
      state.replacePdf(null);
      pageCount.value = 0;
      currentPage.value = page;
      pageField.value = String(page);
      markdownHtml.value = null;
      unreadableReason.value = null;
      pageProblem.value = null;
    });
    hooks.resetDrafts();
    return number;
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
      if (number !== counters.load) {
        void opened.loadingTask.destroy().catch(() => {});
        return;
      }
      if (opened.numPages === 0) {
        void opened.loadingTask.destroy().catch(() => {});
        unreadableReason.value = PDF_NO_PAGES_REASON;
        return;
      }
      // The worker reads the page while the panel takes in the document;
      // fitting and drawing it then get the same page (pdf.js keeps it).
      if (startPage <= opened.numPages) void opened.getPage(startPage).catch(() => {});
      batch(() => {
        state.replacePdf(opened);
        pageCount.value = opened.numPages;
        currentPage.value = startPage;
        pageField.value = String(startPage);
      });
      await fitting.fitPage(startPage, nextTask);
      if (number === counters.load) hooks.offerKeptDrafts();
    } catch (err) {
      if (number === counters.load) {
        // The document stays current with nothing open.
        let reason = err instanceof PreviewTimeout ? PDF_OPEN_TIMEOUT_REASON : pdfOpenFailureReason(err);
        if (reason === PDF_PASSWORD_REASON) reason = await passwordReason(doc.file_path);
        if (number !== counters.load) return;
        // A file that could not be read at all (gone, refused) is still a
        // PDF: the card says why, never that the format has no preview.
        batch(() => {
          state.replacePdf(null);
          pageCount.value = 0;
          unreadableReason.value = reason ?? errorText(err);
        });
        showMessage(`加载PDF失败: ${reason === null ? errorText(err) : `${doc.file_name}: ${reason}`}`, 'error');
      }
    } finally {
      if (number === counters.load) loading.value = false;
      stepCounts.previewLoads += 1;
    }
  }

  async function loadMarkdownDocument(id: number): Promise<void> {
    const doc = findDocument(id);
    if (!doc) return;
    const number = beginLoad(doc, 1);
    try {
      const bytes = await readFileBytes(doc.file_path);
      if (number !== counters.load) return;
      const html = renderMarkdown(decodeUtf8(bytes));
      if (number !== counters.load) return;
      markdownHtml.value = html;
    } catch (err) {
      if (number === counters.load) showMessage(`加载 Markdown 失败: ${errorText(err)}`, 'error');
    } finally {
      if (number === counters.load) loading.value = false;
      stepCounts.previewLoads += 1;
    }
  }

  // A type that has no inline preview: its card shows.
  function showWithoutPreview(doc: ProjectDocument): void {
    counters.load += 1;
    batch(() => {
      currentDocumentId.value = doc.id;
      openedDocument.value = doc;
      state.replacePdf(null);
      pageCount.value = 0;
      markdownHtml.value = null;
      unreadableReason.value = null;
      pageProblem.value = null;
      loading.value = false;
    });
    hooks.resetDrafts();
  }

  // A request of the document store with the source "manual".
  function openRequested(id: number): void {
    const doc = findDocument(id);
    if (!doc) return;
    const type = documentFileType(doc);
    if (type === 'markdown') void loadMarkdownDocument(id);
    else if (type === 'pdf') {
      if (currentDocumentId.peek() === id && pdf.peek()) paging.goToPage(1);
      else void loadPdfDocument(id, 1);
    } else showWithoutPreview(doc);
  }

  // The panel empties itself; `withIt` resets the rest of the panel's state
  // in the same step.
  function unload(withIt: () => void = () => {}): void {
    counters.load += 1;
    batch(() => {
      withIt();
      state.replacePdf(null);
      currentPage.value = 1;
      pageCount.value = 0;
      state.scale.value = 1;
      loading.value = false;
      state.rendering.value = false;
      currentDocumentId.value = null;
      openedDocument.value = null;
      pageField.value = '1';
      state.fitMode.value = 'page';
      markdownHtml.value = null;
      unreadableReason.value = null;
      pageProblem.value = null;
    });
    hooks.resetDrafts();
  }

  return { loadPdfDocument, loadMarkdownDocument, openRequested, unload };
}
