// The state and operations of the document preview. One controller lives as
// long as its panel. Its parts, each in a module of its own: the state they
// share (previewState.ts), loading a document (previewLoading.ts), drawing
// and paging (previewPaging.ts), fitting and zoom (previewFitting.ts); the
// chapter drafting beside the reader (drafting.ts).
import { signal } from '@preact/signals';
import { countWhenSettled } from '../../lib/stepCounts';
import { classificationStore } from '../../stores/classificationStore';
import { projectStore } from '../../stores/projectStore';
import { createDraftingState } from './drafting';
import { ZOOM_STEP } from './pageMath';
import { createFitting } from './previewFitting';
import { createLoading } from './previewLoading';
import { createPaging } from './previewPaging';
import { createPreviewState, quietly } from './previewState';

export type { FitMode } from './previewState';

export function createPreviewController() {
  const state = createPreviewState();
  const { currentDocumentId, pdf, pageCount, currentPage } = state;
  const drawer = {
    open: signal(false),
    disciplineId: signal<number | null>(null),
    subdisciplineId: signal<number | null>(null),
    classifying: signal(false),
  };
  const paging = createPaging(state);
  const fitting = createFitting(state, paging);
  const drafting = createDraftingState({
    pdf,
    currentDocumentId,
    currentPage,
    pageCount,
    goToPage: (n) => paging.goToPage(n),
    reloadComputedPackages: () => reloadComputedPackages(),
  });
  const loading = createLoading(state, paging, fitting, {
    resetDrafts: () => drafting.resetDraftingState(),
    offerKeptDrafts: () => void drafting.offerKeptDrafts(),
  });

  // The panel empties itself whenever the current project is set.
  function reset(): void {
    loading.unload(() => {
      drawer.open.value = false;
      drawer.disciplineId.value = null;
      drawer.subdisciplineId.value = null;
    });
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
    openedDocument: state.openedDocument,
    pdf,
    pageCount,
    currentPage,
    markdownHtml: state.markdownHtml,
    unreadableReason: state.unreadableReason,
    pageProblem: state.pageProblem,
    scale: state.scale,
    fitMode: state.fitMode,
    pageField: state.pageField,
    loading: state.loading,
    rendering: state.rendering,
    drawer,
    drafting,
    setCanvas: (el: HTMLCanvasElement | null) => {
      state.view.canvas = el;
    },
    setArea: (el: HTMLElement | null) => {
      state.view.area = el;
    },
    goToPage: paging.goToPage,
    fitPage: (page?: number) => quietly(countWhenSettled('previewFits', fitting.fitPage(page))),
    fitWidth: () => quietly(countWhenSettled('previewFits', fitting.fitWidth())),
    refit: fitting.refit,
    zoomIn: () => fitting.zoomBy(ZOOM_STEP),
    zoomOut: () => fitting.zoomBy(-ZOOM_STEP),
    zoomActual: fitting.zoomActual,
    loadPdfDocument: loading.loadPdfDocument,
    loadMarkdownDocument: loading.loadMarkdownDocument,
    openRequested: loading.openRequested,
    reset,
    reloadComputedPackages,
  };
}

export type PreviewController = ReturnType<typeof createPreviewController>;
