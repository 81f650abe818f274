export const pdfjsDir: string;
export function patchWorkerSource(source: string): string;
export function readPatchedWorker(): string;
