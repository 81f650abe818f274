// The preview's fitting and zoom: the page fitted to the reading area's
// height or width, zoomed in steps or shown at its actual size, and fitted
// again after a resize.
import { batch } from '@preact/signals';
import { countWhenSettled } from '../../lib/stepCounts';
import { availableSize, clampScale } from './pageMath';
import type { PreviewPaging } from './previewPaging';
import { quietly, type PreviewState } from './previewState';

const twoFrames = (): Promise<void> => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));

// The room for a page in the laid-out reading area, its margins read now.
export function measureArea(area: HTMLElement): { width: number; height: number } {
  const style = getComputedStyle(area);
  const px = (v: string): number => Number.parseFloat(v) || 0;
  return availableSize(area.clientWidth, area.clientHeight, {
    top: px(style.paddingTop),
    right: px(style.paddingRight),
    bottom: px(style.paddingBottom),
    left: px(style.paddingLeft),
  });
}

export function createFitting(state: PreviewState, paging: Pick<PreviewPaging, 'renderPage'>, measure = measureArea) {
  const { pdf, currentPage, scale, fitMode, view } = state;

  // `settle` waits until the layout to fit into is in place: two frames
  // after a resize; after an opening, the next task (the panel's new state
  // is rendered by then, and an opening leaves the reading area's size).
  async function fitPage(page: number = currentPage.peek(), settle = twoFrames): Promise<void> {
    const doc = pdf.peek();
    if (!doc || !view.area) return;
    await settle();
    if (pdf.peek() !== doc || !view.area) return;
    const size = (await doc.getPage(page)).getViewport({ scale: 1 });
    if (pdf.peek() !== doc || !view.area) return;
    const next = clampScale(measure(view.area).height / size.height);
    batch(() => {
      scale.value = next;
      fitMode.value = 'page';
    });
    await paging.renderPage(page, next);
    view.area?.scrollTo({ top: 0 });
  }

  async function fitWidth(settle = twoFrames): Promise<void> {
    const doc = pdf.peek();
    if (!doc || !view.area || !view.canvas) return;
    await settle();
    if (pdf.peek() !== doc || !view.area) return;
    const page = currentPage.peek();
    const size = (await doc.getPage(page)).getViewport({ scale: 1 });
    if (pdf.peek() !== doc || !view.area) return;
    const setWidthScale = (width: number): number => {
      const next = clampScale(width / size.width);
      batch(() => {
        scale.value = next;
        fitMode.value = 'width';
      });
      return next;
    };
    await paging.renderPage(page, setWidthScale(measure(view.area).width));
    await settle();
    if (pdf.peek() !== doc || !view.area || !view.canvas) return;
    const available = measure(view.area).width;
    if (view.canvas.getBoundingClientRect().width > available + 1) {
      await paging.renderPage(page, setWidthScale(available - 2));
    }
  }

  function zoomTo(next: number): void {
    if (!pdf.peek()) return;
    batch(() => {
      scale.value = clampScale(next);
      fitMode.value = 'manual';
    });
    quietly(paging.renderPage(currentPage.peek(), scale.peek()));
  }

  // After a resize: the page or the width fitted again; a manual scale stays.
  function refit(): void {
    const mode = fitMode.peek();
    const work = mode === 'page' ? fitPage() : mode === 'width' ? fitWidth() : Promise.resolve();
    quietly(countWhenSettled('previewResizes', work));
  }

  return {
    fitPage,
    fitWidth,
    zoomBy: (delta: number) => zoomTo(scale.peek() + delta),
    zoomActual: () => zoomTo(1),
    refit,
  };
}

export type PreviewFitting = ReturnType<typeof createFitting>;
