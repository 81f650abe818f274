// Runs `work` in a task after those already queued: a message the page sends
// itself, which a hidden window does not hold back as it may hold back a
// timer or an animation frame. Microtasks queued before (Preact's renders of
// changed state among them) have run by then.
let taskPort: MessagePort | null = null;
const taskQueue: (() => void)[] = [];

export function inNextTask(work: () => void): void {
  if (!taskPort) {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      for (const next of taskQueue.splice(0)) next();
    };
    taskPort = channel.port2;
  }
  taskQueue.push(work);
  if (taskQueue.length === 1) taskPort.postMessage(null);
}

export const nextTask = (): Promise<void> => new Promise((done) => inNextTask(done));

// A task of its own after a zero timer: unlike nextTask, callers waiting at
// the same time are not run together in one task, so each slice of a long
// piece of work stays its own task.
export const afterTimer = (): Promise<void> => new Promise((done) => setTimeout(done, 0));
