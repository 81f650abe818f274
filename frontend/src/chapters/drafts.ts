// Chapter drafts: from start points to page ranges, their order and their
// check before saving.
import type { SectionType } from '../api/records';
import { replaceControlCharacters } from '../text/unsafeCharacters';
import { normalizeWhitespace, type ChapterStartPoint } from './headings';
import { isPageRange } from './pageRange';

export type DraftSource = 'pdf_bookmark' | 'manual_bookmark' | 'rule_generated';

export interface ChapterDraft {
  id: string;
  name: string;
  start_page: number;
  end_page: number;
  section_type: SectionType;
  source: DraftSource;
  source_meta: string | null;
}

export function dedupeStartPoints(points: readonly ChapterStartPoint[]): ChapterStartPoint[] {
  const sorted = [...points].sort((a, b) => a.page - b.page);
  const out: ChapterStartPoint[] = [];
  for (const p of sorted) {
    if (out.length === 0 || out[out.length - 1]!.page !== p.page) out.push(p);
  }
  return out;
}

export function buildChapterDrafts(
  points: readonly ChapterStartPoint[],
  pageCount: number,
  source: DraftSource,
  sectionType: SectionType = 'unassigned',
): ChapterDraft[] {
  const kept = dedupeStartPoints(points).filter((p) => p.page >= 1 && p.page <= pageCount);
  return kept.map((p, i) => {
    const name = replaceControlCharacters(normalizeWhitespace(p.title));
    const next = kept[i + 1];
    return {
      id: `${source}:${p.page}:${i}`,
      name: name.length > 0 ? name : `章节 ${i + 1}`,
      start_page: p.page,
      end_page: next ? next.page - 1 : pageCount,
      section_type: sectionType,
      source,
      source_meta: p.sourceMeta ?? null,
    };
  });
}

export function sortDrafts(drafts: readonly ChapterDraft[]): ChapterDraft[] {
  return [...drafts].sort((a, b) => a.start_page - b.start_page || a.end_page - b.end_page);
}

// The first problem of the drafts as a message, or null when they may be saved.
export function validateChapterDrafts(drafts: readonly ChapterDraft[], pageCount: number): string | null {
  if (drafts.length === 0) return '请先生成章节草稿。';
  const sorted = sortDrafts(drafts);
  for (const d of sorted) {
    if (d.name.trim().length === 0) return '章节名称不能为空。';
    if (!isPageRange(d.start_page, d.end_page)) return `章节页码无效: ${d.start_page}-${d.end_page}`;
    if (d.end_page > pageCount) return `章节页码超出当前文档范围: ${d.start_page}-${d.end_page}`;
  }
  for (let i = 0; i + 1 < sorted.length; i++) {
    const a = sorted[i]!;
    const b = sorted[i + 1]!;
    if (!(a.end_page < b.start_page)) {
      return `章节草稿重叠: ${a.start_page}-${a.end_page} 与 ${b.start_page}-${b.end_page}`;
    }
  }
  return null;
}
