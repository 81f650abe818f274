export const RANGE_ASK: string;
export const RANGE_REPLY: string;
export const RANGE_SERVE: string;
// The worker's side of the range batches, built from nothing of the worker's.
export function makeRangeBatches(): {
  sendBatchedRequest: (manager: unknown, begin: number, end: number) => Promise<void> | null;
  watchPort: (port: unknown) => void;
};
