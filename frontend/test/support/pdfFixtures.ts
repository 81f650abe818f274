// Real PDF files made with pdf-lib and read back with pdf.js, as the
// front end reads them.
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';

export { cjkFontPath, makePdf } from './makePdf.mjs';
export type { OutlineSpec, PdfSpec, Run } from './makePdf.mjs';

export async function openPdfInNode(bytes: Uint8Array) {
  return pdfjs.getDocument({ data: bytes, verbosity: 0 }).promise;
}
