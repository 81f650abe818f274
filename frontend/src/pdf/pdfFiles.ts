// The backend's PDF file commands: the facts of a file (size, digest, page
// count, encryption) and the cut of page ranges into new files. The bytes
// stay in the backend; the page never holds them.
import { invoke } from '../api/invoke';
import type { ChapterCut, FileFacts, PdfFacts } from '../api/records';

export type { ChapterCut } from '../api/records';

export function readFileFacts(filePath: string, countPages: boolean): Promise<FileFacts> {
  return invoke('read_file_facts', { filePath, countPages });
}

export function inspectPdf(filePath: string): Promise<PdfFacts> {
  return invoke('inspect_pdf', { filePath });
}

// Writes each chapter's pages of the source into its target path, in their
// order, each replacing any file there only once complete; the source is
// read once for all of them. The first failure ends it; the chapters
// written before it stay.
export async function extractPdfChapters(sourcePath: string, chapters: readonly ChapterCut[]): Promise<void> {
  await invoke('extract_pdf_chapters', { sourcePath, chapters });
}
