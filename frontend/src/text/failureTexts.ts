// The page's own failure texts, and the one place where a failure that did
// not come from the backend (pdf.js, the browser) is put into Chinese
// before the user sees it. The backend's refusals arrive in Chinese already
// and pass unchanged; the library's English goes to the console.
import {
  PDF_CIPHER_REASON,
  PDF_DAMAGED_REASON,
  PDF_NO_PAGES_REASON,
  PDF_OPEN_TIMEOUT_REASON,
  PDF_PAGE_FAILED_TEXT,
  PDF_PAGE_TIMEOUT_TEXT,
  PDF_PASSWORD_REASON,
  undecodedText,
} from '../pdf/openFailure';

export const PDF_PAGE_REQUEST_TEXT = '页码超出文件的页数';
export const PDF_READ_TEXT = '读取文件失败';
export const PDF_STOPPED_TEXT = '预览已停止';
export const PDF_CONTENT_TEXT = 'PDF 内容有误，无法显示';
export const UNKNOWN_FAILURE_TEXT = '发生了意外错误，无法完成';

// Every text of the page's own a user can read when something fails (the
// texts test walks them).
export const PAGE_FAILURE_TEXTS: readonly string[] = [
  PDF_PASSWORD_REASON,
  PDF_DAMAGED_REASON,
  PDF_NO_PAGES_REASON,
  PDF_CIPHER_REASON,
  PDF_OPEN_TIMEOUT_REASON,
  PDF_PAGE_TIMEOUT_TEXT,
  PDF_PAGE_FAILED_TEXT,
  PDF_PAGE_REQUEST_TEXT,
  PDF_READ_TEXT,
  PDF_STOPPED_TEXT,
  PDF_CONTENT_TEXT,
  UNKNOWN_FAILURE_TEXT,
  undecodedText(2),
];

const HAS_CJK = /[\u3400-\u9fff]/;

// pdf.js's exceptions by name, then its messages that come as plain errors.
const BY_NAME: Record<string, string> = {
  PasswordException: PDF_PASSWORD_REASON,
  InvalidPDFException: PDF_DAMAGED_REASON,
  MissingPDFException: '文件不存在',
  UnexpectedResponseException: PDF_READ_TEXT,
  ResponseException: PDF_READ_TEXT,
  FormatError: PDF_CONTENT_TEXT,
  UnknownErrorException: PDF_CONTENT_TEXT,
  AbortException: PDF_STOPPED_TEXT,
};
const BY_MESSAGE: [RegExp, string][] = [
  [/invalid page request/i, PDF_PAGE_REQUEST_TEXT],
  [/worker was (destroyed|terminated)|transport destroyed|loading aborted/i, PDF_STOPPED_TEXT],
  [/cancel/i, PDF_STOPPED_TEXT],
  [/password/i, PDF_PASSWORD_REASON],
  [/invalid pdf|pdf header|xref|trailer|startxref|bad (xref|stream)|damaged|corrupt/i, PDF_DAMAGED_REASON],
  [/decod|jbig2|jpx|jpeg|ccitt|flate|predictor|image|stream|font|cmap|unexpected|format/i, PDF_CONTENT_TEXT],
];

// The text of a failure as the user reads it: the backend's and a text in
// Chinese unchanged; a library's English in Chinese.
export function userErrorText(err: unknown): string {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : String(err);
  const name = typeof err === 'object' && err !== null ? (err as { name?: unknown }).name : undefined;
  // The backend's own texts are its to word (its texts test walks them).
  if (name === 'CommandError' || HAS_CJK.test(message)) return message;
  const chinese =
    (typeof name === 'string' ? BY_NAME[name] : undefined) ?? BY_MESSAGE.find(([pattern]) => pattern.test(message))?.[1];
  console.warn('failure shown in Chinese:', message);
  return chinese ?? UNKNOWN_FAILURE_TEXT;
}
