export const pdfjsDir: string;
export function patchWorkerSource(source: string): string;
export function readPackageWorker(): string;
export function bundlePageLines(): Promise<string>;
export function readPatchedWorker(): Promise<string>;
