// Counts of the page's steps that leave no mark of their own on the screen
// when they end (a load that was overtaken, a resize that kept the scale, a
// message box's call, a dialog's change), so that the browser and window
// tests can wait for a step's end instead of for a while. Read through
// window.__quillstone.steps; a step counts once it has settled, whatever its
// outcome.
export const stepCounts = {
  // Runs of the toolbar's two imports that have ended, cancelled ones too.
  importRuns: 0,
  // Message boxes asked for and not yet answered by the shell.
  messagesPending: 0,
  // Loads of a document into the preview, also the overtaken ones.
  previewLoads: 0,
  // Fits of the open page to the page's height or the width (a button, a
  // resize), and the preview's handling of a resize in any mode.
  previewFits: 0,
  previewResizes: 0,
  // Submits of the template manager's field dialogs begun and settled.
  fieldDialogSubmits: 0,
  fieldDialogSubmitsSettled: 0,
};

// Counts `key` up once `work` has settled and hands `work` back.
export function countWhenSettled<T>(key: keyof typeof stepCounts, work: Promise<T>): Promise<T> {
  const count = (): void => {
    stepCounts[key] += 1;
  };
  work.then(count, count);
  return work;
}
