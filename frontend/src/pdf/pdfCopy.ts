// pdf-lib's side of the front end: loading a PDF whose pages are copied into
// new documents. The library is loaded on first use, not with the page.
import type { PDFDocument } from 'pdf-lib';

export const pdfLib = () => import('pdf-lib');

// Loads a PDF from its bytes without a password and without decrypting it.
// The parser yields to the page every 1,500 objects, so a long document
// does not hold up the window.
export async function loadPdfForCopy(bytes: Uint8Array): Promise<PDFDocument> {
  const { PDFDocument, ParseSpeeds } = await pdfLib();
  return PDFDocument.load(bytes, { ignoreEncryption: true, parseSpeed: ParseSpeeds.Fast, updateMetadata: false });
}
