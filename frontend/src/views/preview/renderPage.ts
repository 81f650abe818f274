// Rendering a PDF page into a canvas. Of several renders asked of one canvas
// only the latest draws: each takes a number, a new one cancels and awaits
// the running task, and a render that sees a newer number stops before it
// touches the canvas. A render of what the canvas already shows (the same
// document, page and scale, drawn to its end) draws nothing.
import type { PDFDocumentProxy, RenderTask } from 'pdfjs-dist';
import { inNextTask } from '../../lib/nextTask';

interface Drawn {
  pdf: PDFDocumentProxy;
  page: number;
  scale: number;
  undecoded: number;
}

interface CanvasRenderState {
  lastRequested: number;
  task: RenderTask | null;
  drawn: Drawn | null;
}

const states = new WeakMap<HTMLCanvasElement, CanvasRenderState>();

function stateOf(canvas: HTMLCanvasElement): CanvasRenderState {
  let state = states.get(canvas);
  if (!state) {
    state = { lastRequested: 0, task: null, drawn: null };
    states.set(canvas, state);
  }
  return state;
}

function isCancellation(err: unknown): boolean {
  const text = err instanceof Error ? err.message : String(err);
  return text.toLowerCase().includes('cancel');
}

// The images of a drawn page that pdf.js could not decode (a JBIG2 or
// predictor variant it lacks, damaged data): its worker reports such an
// image as empty and the canvas leaves its place blank without a word.
type ObjectStore = Iterable<[string, unknown]>;
export function undecodedImages(page: { objs?: ObjectStore; commonObjs?: ObjectStore }): number {
  let count = 0;
  for (const store of [page.objs, page.commonObjs]) {
    if (!store || typeof store[Symbol.iterator] !== 'function') continue;
    for (const [id, data] of store) if (data === null && /^(img_|g_)/.test(id)) count += 1;
  }
  return count;
}

// pdf.js draws a page in slices, each started from an animation frame. A
// frame of the window waits for the compositor, which under Xvfb's software
// GL takes 100 ms and more for any change on screen, and several times that
// on a busy machine: a page drawn after a click (which changes the panel)
// waited for such frames slice after slice. Here each slice starts in the
// page's next task instead, whatever the frames; what is drawn shows with
// the next frame as before. pdf.js hands every continuation to the task's
// `onContinue`, and schedules the slice through the window's
// requestAnimationFrame, which is lent a task for that call only.
function continueInNextTask(task: RenderTask): void {
  task.onContinue = (next: () => void) => {
    const frame = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback: FrameRequestCallback): number => {
      inNextTask(() => callback(performance.now()));
      return 0;
    };
    try {
      next();
    } finally {
      window.requestAnimationFrame = frame;
    }
  };
}

// Draws page `pageNumber` (1-based) at `scale`, one canvas pixel per PDF unit
// at scale 1. Resolves when drawn or overtaken, with the number of the
// page's images that could not be decoded (0 when overtaken); a cancelled
// render is silent, any other failure rejects.
export async function renderPdfPage(
  pdf: PDFDocumentProxy,
  pageNumber: number,
  canvas: HTMLCanvasElement,
  scale = 1,
): Promise<number> {
  const state = stateOf(canvas);
  const number = ++state.lastRequested;
  const running = state.task;
  // (A page re-fitted at the scale it has, as when only the reading area's
  // width changed, keeps its pixels: a redraw of a large canvas costs the
  // window several long tasks and a full repaint.)
  const drawn = state.drawn;
  if (!running && drawn && drawn.pdf === pdf && drawn.page === pageNumber && drawn.scale === scale) return drawn.undecoded;
  state.drawn = null;
  if (running) {
    running.cancel();
    try {
      await running.promise;
    } catch {
      /* its outcome does not matter */
    }
  }
  if (state.lastRequested !== number) return 0;
  const page = await pdf.getPage(pageNumber);
  if (state.lastRequested !== number) return 0;
  const viewport = page.getViewport({ scale });
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('canvas has no 2d context');
  const task = page.render({ canvas: null, canvasContext: context, viewport });
  continueInNextTask(task);
  state.task = task;
  try {
    await task.promise;
    const undecoded = undecodedImages(page as unknown as Parameters<typeof undecodedImages>[0]);
    if (state.lastRequested === number) state.drawn = { pdf, page: pageNumber, scale, undecoded };
    return undecoded;
  } catch (err) {
    if (!isCancellation(err)) throw err;
    return 0;
  } finally {
    if (state.task === task) state.task = null;
  }
}
