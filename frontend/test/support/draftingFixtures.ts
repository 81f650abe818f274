// The drafting panel made over a scripted PDF (fakePdf) or one read with
// pdf.js (realHost), and what its tests share. The test files put the mocks
// of draftingMocks.ts in place first.
import { signal } from '@preact/signals';
import { vi } from 'vitest';
import type { ChapterDraft } from '../../src/chapters/drafts';
import type { OutlineNode } from '../../src/chapters/pdfReading';
import { sectionStore } from '../../src/stores/sectionStore';
import { settingsStore } from '../../src/stores/settingsStore';
import { createDraftingState, type DraftPdf } from '../../src/views/preview/drafting';
import { resetDraftingMocks } from './draftingMocks';
import { installStorage } from './memoryStorage';

// A PDF whose pages carry the given lines, top first; a page given as null
// cannot be read. `gate` holds every page read until the test lets it go:
// `step` answers the oldest read held, `stepPage` the read of one page.
export function fakePdf(pages: (string[] | null)[], outline: OutlineNode[] | null = null) {
  const reads: number[] = [];
  const held: { page: number; release: () => void }[] = [];
  let gated = false;
  const answer = async (pick: () => number): Promise<void> => {
    for (let i = 0; i < 50 && pick() < 0; i++) await Promise.resolve();
    const i = pick();
    if (i >= 0) held.splice(i, 1)[0]!.release();
    for (let k = 0; k < 20; k++) await Promise.resolve();
  };
  const pdf: DraftPdf & {
    reads: number[];
    held: () => number[];
    gate(): void;
    step(): Promise<void>;
    stepPage(page: number): Promise<void>;
  } = {
    numPages: pages.length,
    reads,
    held: () => held.map((h) => h.page),
    gate: () => {
      gated = true;
    },
    step: () => answer(() => (held.length > 0 ? 0 : -1)),
    stepPage: (page: number) => answer(() => held.findIndex((h) => h.page === page)),
    async getPage(n: number) {
      reads.push(n);
      if (gated) await new Promise<void>((ok) => held.push({ page: n, release: ok }));
      const lines = pages[n - 1];
      if (!lines) throw new Error(`page ${n} unreadable`);
      return {
        getTextContent: async () => ({ items: lines.map((str, i) => ({ str, transform: [1, 0, 0, 1, 72, 800 - i * 20] })) }),
      };
    },
    getOutline: async () => outline,
    getDestination: async () => null,
    getPageIndex: async (ref) => ref.num,
  };
  return pdf;
}

// A draft marked by hand, as the tests set the panel's list.
export const manualDraft = (id: string, name: string, start: number, end: number): ChapterDraft => ({
  id,
  name,
  start_page: start,
  end_page: end,
  section_type: 'unassigned',
  source: 'manual_bookmark',
  source_meta: null,
});

// Pages first to last.
export const pageRange = (first: number, last: number): number[] => Array.from({ length: last - first + 1 }, (_, i) => first + i);

export const blank = (n: number): string[][] =>
  Array.from({ length: n }, () => ['正文内容 正文内容 正文内容 正文内容 正文内容 正文内容 正文内容 正文内容 正文内容']);

export async function setup(pages: (string[] | null)[], outline: OutlineNode[] | null = null) {
  const pdf = fakePdf(pages, outline);
  const host = {
    pdf: signal<DraftPdf | null>(pdf),
    currentDocumentId: signal<number | null>(7),
    currentPage: signal(1),
    pageCount: signal(pages.length),
    goToPage: vi.fn((n: number) => {
      host.currentPage.value = n;
    }),
    reloadComputedPackages: vi.fn(async () => {}),
  };
  const d = createDraftingState(host);
  d.openDrafting();
  // The silent outline read that opening starts.
  await settle();
  return { d, host, pdf };
}

// A host showing a PDF opened with pdf.js.
export function realHost(pdf: DraftPdf) {
  return {
    pdf: signal<DraftPdf | null>(pdf),
    currentDocumentId: signal<number | null>(7),
    currentPage: signal(1),
    pageCount: signal(pdf.numPages),
    goToPage: vi.fn(),
    reloadComputedPackages: vi.fn(async () => {}),
  };
}

export const ranges = (d: Awaited<ReturnType<typeof setup>>['d']) =>
  d.drafts.value.map((x) => [x.start_page, x.end_page, x.name, x.source]);
export const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

// Before each test: no commands, no stored chapters, the scan's settings.
export function resetDrafting(): void {
  installStorage();
  resetDraftingMocks();
  sectionStore.sections.value = [];
  settingsStore.updateSettings({
    chapterHeadingSettings: {
      ...settingsStore.settings.peek().chapterHeadingSettings,
      extraKeywords: '',
      granularity: 'allow_secondary',
    },
  });
}
