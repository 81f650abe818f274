// The checks of a chapter's source before its pages are cut (the cut itself
// is the backend's extract_pdf_chapters), with the texts of their refusals.
import type { PdfFacts } from '../api/records';

// A source that cannot be opened without its user password cannot be cut;
// one with an owner password only is cut, its chapters keeping its
// protection.
export function encryptedPdfText(fileName: string): string {
  return `文件已加密，无法提取章节页面: ${fileName}`;
}

// A chapter whose pages no longer lie within its file (the document was
// re-linked to a shorter file, say).
export function pagesPastEndText(fileName: string, start: number, end: number, pageCount: number): string {
  return `章节页码超出文件页数: ${fileName} p${start}-${end}（共 ${pageCount} 页）`;
}

// The refusal of a cut of pages start to end from a source with these
// facts, or null when the cut can go ahead.
export function chapterRefusal(facts: PdfFacts, fileName: string, start: number, end: number): string | null {
  if (facts.needs_password) return encryptedPdfText(fileName);
  if (start < 1 || end < start || end > facts.page_count) return pagesPastEndText(fileName, start, end, facts.page_count);
  return null;
}
