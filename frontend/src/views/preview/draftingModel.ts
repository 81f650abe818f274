// The chapter drafting panel's shared types and small helpers.
import type { ReadonlySignal } from '@preact/signals';
import type { ChapterDraft } from '../../chapters/drafts';
import { detectPageHeading, type TextLine } from '../../chapters/headings';
import type { PdfSource } from '../../chapters/pdfReading';
import type { ChapterHeadingSettings } from '../../settings/uiSettings';
import { settingsStore } from '../../stores/settingsStore';

export type SaveMode = 'replace' | 'append';

// The page reads the heading scan keeps asked for at a time.
export const SCAN_PAGES_IN_FLIGHT = 8;

// The longest the scan's loop runs on the page's thread before it lets the
// window draw and answer (in ms).
export const SCAN_SLICE_MS = 30;

// The extra handles of the document the heading scan reads pages over, each
// in a worker of its own: one core is left to the page and one to the rest.
export function scanCopyCount(cores: number = globalThis.navigator?.hardwareConcurrency ?? 1): number {
  return Math.min(SCAN_COPIES_MAX, Math.max(0, cores - 2));
}
export const SCAN_COPIES_MAX = 2;
// The page count from which the scan reads over extra handles.
export const SCAN_COPIES_FROM = 40;

// The pages named in the status when the scan skipped some.
const SKIPPED_NAMED = 5;

// The status's note of the pages the scan could not read, in page order:
// "第 7 页无法读取，已跳过" for one; for several their count and the first
// of them, "3 页无法读取，已跳过（第 2、5、9 页）".
export function skippedPagesText(pages: readonly number[]): string {
  if (pages.length === 1) return `第 ${pages[0]} 页无法读取，已跳过`;
  const named = pages.slice(0, SKIPPED_NAMED).join('、');
  return `${pages.length} 页无法读取，已跳过（第 ${named} 页${pages.length > SKIPPED_NAMED ? '等' : ''}）`;
}

export interface ScanProgress {
  mode: 'manual_capture' | 'bulk_generate';
  current: number;
  total: number;
}

export type DraftPdf = PdfSource & { numPages: number };

// What the panel uses of the preview.
export interface DraftingHost {
  pdf: ReadonlySignal<DraftPdf | null>;
  currentDocumentId: ReadonlySignal<number | null>;
  currentPage: ReadonlySignal<number>;
  pageCount: ReadonlySignal<number>;
  goToPage(page: number): void;
  reloadComputedPackages(): Promise<void>;
}

export function replaceChaptersQuestion(count: number): string {
  return `保存将替换当前文档已有的 ${count} 个章节，其分类和包项也会删除。是否继续？`;
}

// The pages a draft covers; a draft whose end lies before its start covers none.
export const draftPageCount = (d: ChapterDraft): number => Math.max(d.end_page - d.start_page + 1, 0);

// The stored heading preferences as they are now; a run keeps this copy.
export function preferencesSnapshot(): ChapterHeadingSettings {
  const h = settingsStore.settings.peek().chapterHeadingSettings;
  return { granularity: h.granularity, extraKeywords: h.extraKeywords, rules: h.rules.map((r) => ({ ...r })) };
}

export interface CaptureNaming {
  name: string;
  note: string;
  message: string;
}

// The name of a start page marked by hand, from the heading found on it, else
// the default name; with the draft's note and the status text.
export function captureNaming(lines: TextLine[], p: number, prefs: ChapterHeadingSettings, fallbackName: string): CaptureNaming {
  const found = detectPageHeading(lines, p, prefs.rules, 'manual_capture', prefs.extraKeywords, prefs.granularity);
  if (!found || found.text.length === 0) {
    return { name: fallbackName, note: `手动打点 p${p} · 默认命名`, message: `已记录第 ${p} 页起点，未命中标题，使用默认命名。` };
  }
  if (found.sourceRuleName) {
    return {
      name: found.text,
      note: `手动打点 p${p} · 标题模式 / ${found.sourceRuleName}`,
      message: `已记录第 ${p} 页起点，命中标题模式并自动命名。`,
    };
  }
  if (found.usedTopFallback) {
    return {
      name: found.text,
      note: `手动打点 p${p} · 页首标题回退`,
      message: `已记录第 ${p} 页起点，使用页首标题回退自动命名。`,
    };
  }
  return { name: found.text, note: `手动打点 p${p} · 自动命名`, message: `已记录第 ${p} 页起点，并自动命名。` };
}
