// The PDF writer library (pdf-lib) as the import and the page extraction use
// it: documents are loaded with encryption ignored, that is read without a
// password and without decrypting.
import { PDFDocument } from 'pdf-lib';

export function loadPdfForCopy(bytes: Uint8Array): Promise<PDFDocument> {
  return PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false });
}

export async function countPdfPages(bytes: Uint8Array): Promise<number> {
  return (await loadPdfForCopy(bytes)).getPageCount();
}
