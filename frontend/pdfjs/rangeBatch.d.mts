export const RANGE_ASK: string;
export const RANGE_REPLY: string;
// The worker's side of the range batches, built from nothing of the worker's.
export function makeRangeBatches(): (manager: unknown, begin: number, end: number) => Promise<void> | null;
