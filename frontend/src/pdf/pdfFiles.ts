// The backend's PDF file commands: the facts of a file (size, digest, page
// count, encryption) and the cut of a page range into a new file. The bytes
// stay in the backend; the page never holds them.
import { invoke } from '../api/invoke';
import type { FileFacts, PdfFacts } from '../api/records';

export function readFileFacts(filePath: string, countPages: boolean): Promise<FileFacts> {
  return invoke<FileFacts>('read_file_facts', { filePath, countPages });
}

export function inspectPdf(filePath: string): Promise<PdfFacts> {
  return invoke<PdfFacts>('inspect_pdf', { filePath });
}

// Writes the pages start to end (1-based, inclusive) of the source into the
// target path, replacing any file there only once complete.
export async function extractPdfPages(sourcePath: string, startPage: number, endPage: number, targetPath: string): Promise<void> {
  await invoke('extract_pdf_pages', { sourcePath, startPage, endPage, targetPath });
}
