export const pdfjsDir: string;
export function patchWorkerSource(source: string): string;
export function readPackageWorker(): string;
export function readPatchedWorker(): string;
