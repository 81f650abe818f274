// Why pdf.js could not open a PDF, in the words the preview shows. Failures
// that are not about the file's content (it could not be read) have none.
export const PDF_PASSWORD_REASON = '此 PDF 受密码保护，无法预览';
export const PDF_DAMAGED_REASON = 'PDF 文件已损坏，无法预览';

// pdf.js names its exceptions; the worker's parse errors arrive as one of
// these.
const DAMAGE_NAMES = new Set(['InvalidPDFException', 'UnknownErrorException', 'FormatError']);

export function pdfOpenFailureReason(err: unknown): string | null {
  const name = typeof err === 'object' && err !== null ? (err as { name?: unknown }).name : undefined;
  if (name === 'PasswordException') return PDF_PASSWORD_REASON;
  if (typeof name === 'string' && DAMAGE_NAMES.has(name)) return PDF_DAMAGED_REASON;
  return null;
}
