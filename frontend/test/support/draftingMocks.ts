// What the drafting panel's tests put in place of the command client and of
// the PDF module, as the modules `vi.mock` gives the panel:
//   vi.mock('../src/api/invoke', async () => (await import('./support/draftingMocks')).invokeModule());
//   vi.mock('../src/pdf/pdfjs', async () => (await import('./support/draftingMocks')).pdfjsModule());
//   vi.mock('../src/lib/nextTask', async () => (await import('./support/draftingMocks')).nextTaskModule());
// The commands sent are kept in `calls`; `commands.answer` answers them.
import { vi } from 'vitest';

export const calls: { cmd: string; args: Record<string, unknown> }[] = [];
export const commands: { answer: (cmd: string, args: Record<string, unknown>) => unknown } = { answer: () => null };

// What the scan asks of the PDF module: the rest of the file handed to
// pdf.js (a failure the test sets), and the extra handles it reads over.
export const pdfModule: { restFailure: Error | null; copies: (pdf: object, count: number) => unknown[] } = {
  restFailure: null,
  copies: () => [],
};

export function resetDraftingMocks(): void {
  calls.length = 0;
  commands.answer = () => null;
  pdfModule.restFailure = null;
  pdfModule.copies = () => [];
  turns.count = 0;
}

export function pdfjsModule() {
  return {
    readRestOfPdf: async () => {
      if (pdfModule.restFailure) throw pdfModule.restFailure;
    },
    openPdfCopies: async (pdf: object, count: number) => pdfModule.copies(pdf, count),
    // (documents opened from their bytes: the scan reads them here)
    pdfSourcePath: () => null,
  };
}

// The scan's turns of the event loop (between its slices) as microtasks, so
// that a test's steps through a scan do not depend on how long a slice ran.
export const turns = { count: 0 };

export function nextTaskModule() {
  return {
    inNextTask: (work: () => void) => queueMicrotask(work),
    nextTask: () => {
      turns.count += 1;
      return Promise.resolve();
    },
  };
}

export async function invokeModule() {
  const { contractFault } = await import('./contractCheck');
  class CommandError extends Error {}
  return {
    CommandError,
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const fault = contractFault(cmd, args);
      if (fault) throw new Error(`call outside the command contract: ${fault}`);
      return commands.answer(cmd, args);
    }),
  };
}
