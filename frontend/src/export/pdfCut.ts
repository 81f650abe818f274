// The checks of a chapter's source before its pages are cut (the cut itself
// is the backend's extract_pdf_chapters), with the texts of their refusals.
// They are the cut's own refusals, in the same order: the texts are those
// the backend declares for extract_pdf_chapters (the contract test compares
// them), and the backend's test of the cut reads the same table of refused
// ranges as the page's test of this check (tests/data/chapter_refusals.json).
import type { PdfFacts } from '../api/records';
import { isPageRange } from '../chapters/pageRange';

// The texts, "{}" standing for what is filled in, in its order.
export const CHAPTER_CUT_TEXTS = {
  // A source that cannot be opened without its user password cannot be
  // cut; one with an owner password only is cut, its chapters keeping its
  // protection.
  encrypted: '文件已加密，无法提取章节页面: {}',
  // Pages that are no chapter's: a start below 1, an end before the start.
  invalid: '章节页码无效: {} p{}-{}',
  // A chapter whose pages no longer lie within its file (the document was
  // re-linked to a shorter file, say).
  pastEnd: '章节页码超出文件页数: {} p{}-{}（共 {} 页）',
} as const;

function fill(text: string, ...values: (string | number)[]): string {
  let i = 0;
  return text.replace(/\{\}/g, () => String(values[i++]));
}

// The refusal of a cut of pages start to end from a source with these
// facts, or null when the cut can go ahead.
export function chapterRefusal(facts: PdfFacts, fileName: string, start: number, end: number): string | null {
  if (facts.needs_password) return fill(CHAPTER_CUT_TEXTS.encrypted, fileName);
  if (!isPageRange(start, end)) return fill(CHAPTER_CUT_TEXTS.invalid, fileName, start, end);
  if (end > facts.page_count) return fill(CHAPTER_CUT_TEXTS.pastEnd, fileName, start, end, facts.page_count);
  return null;
}
