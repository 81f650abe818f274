// The page count of a PDF file as the PDF writer library reports it for the
// document it loads with encryption ignored.
import { loadPdfForCopy } from '../pdf/pdfCopy';

export async function countPdfPages(bytes: Uint8Array): Promise<number> {
  return (await loadPdfForCopy(bytes)).getPageCount();
}
