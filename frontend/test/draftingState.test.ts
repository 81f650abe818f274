// The drafting panel's run token: a capture or scan applies its result only
// while it is the current run of the open panel over the PDF and document it
// started with.
import { signal } from '@preact/signals';
import { describe, expect, it, vi } from 'vitest';
import type { DraftPdf } from '../src/views/preview/draftingModel';
import { createDraftingRuns, createDraftingSignals } from '../src/views/preview/draftingState';

const pdfs = [1, 2].map((n): DraftPdf => ({
  numPages: n,
  getPage: () => Promise.reject(new Error('no text')),
  getOutline: async () => null,
  getDestination: async () => null,
  getPageIndex: async () => 0,
}));

function panel() {
  const host = {
    pdf: signal<DraftPdf | null>(pdfs[0]!),
    currentDocumentId: signal<number | null>(7),
    currentPage: signal(1),
    pageCount: signal(1),
    goToPage: vi.fn(),
    reloadComputedPackages: vi.fn(async () => {}),
  };
  const state = createDraftingSignals(host);
  state.open.value = true;
  return { host, state, runs: createDraftingRuns(host, state) };
}

type Panel = ReturnType<typeof panel>;

describe('a run', () => {
  // The run's end frees the panel while it still holds the token, whether
  // or not its result may be applied.
  it.each<[string, (p: Panel) => void, boolean, boolean]>([
    ['nothing changed', () => {}, true, true],
    ['a newer run started', (p) => void p.runs.startRun(pdfs[0]!), false, false],
    ['the panel closed', (p) => (p.state.open.value = false), false, true],
    ['another PDF opened', (p) => (p.host.pdf.value = pdfs[1]!), false, true],
    ['another document is current', (p) => (p.host.currentDocumentId.value = 8), false, true],
    ['the state was reset', (p) => p.runs.invalidateRun(), false, false],
  ])('after %s: valid %s, its end frees the panel %s', (_, change, valid, frees) => {
    const p = panel();
    const run = p.runs.startRun(pdfs[0]!);
    p.state.busy.value = true;
    change(p);
    expect(p.runs.runValid(run)).toBe(valid);
    p.runs.endRun(run);
    expect(p.state.busy.value).toBe(!frees);
  });
});
