// Why pdf.js could not open a PDF, in the words the preview shows. Failures
// that are not about the file's content (it could not be read) have none.
export const PDF_PASSWORD_REASON = '此 PDF 受密码保护，无法预览';
export const PDF_DAMAGED_REASON = 'PDF 文件已损坏，无法预览';
export const PDF_NO_PAGES_REASON = '此 PDF 没有页面';
// The file opens without a password (the backend reads it so), but its
// encryption is one the preview's reader does not take.
export const PDF_CIPHER_REASON = '此 PDF 的加密方式无法预览（打开它不需要密码，可正常切分和导出）';
export const PDF_OPEN_TIMEOUT_REASON = '此 PDF 在限定时间内未能打开，已停止预览（文件可能过大或含有异常压缩的数据）';
export const PDF_PAGE_TIMEOUT_TEXT = '此页在限定时间内未能绘制，已停止（页面可能含有异常压缩的数据）';
export const PDF_PAGE_FAILED_TEXT = '无法完整显示';
// The images of a page that the preview's reader could not decode.
export const undecodedText = (count: number): string =>
  `其中 ${count} 幅图像无法解码（格式不受预览支持或数据已损坏），该处显示为空白`;

// pdf.js names its exceptions; the worker's parse errors arrive as one of
// these.
const DAMAGE_NAMES = new Set(['InvalidPDFException', 'UnknownErrorException', 'FormatError']);

export function pdfOpenFailureReason(err: unknown): string | null {
  const name = typeof err === 'object' && err !== null ? (err as { name?: unknown }).name : undefined;
  if (name === 'PasswordException') return PDF_PASSWORD_REASON;
  if (typeof name === 'string' && DAMAGE_NAMES.has(name)) return PDF_DAMAGED_REASON;
  return null;
}
