// The backend's PDF file commands: the facts of a file (size, digest, page
// count, encryption) and the cut of page ranges into new files. The bytes
// stay in the backend; the page never holds them.
import { invoke } from '../api/invoke';
import type { FileFacts, PdfFacts } from '../api/records';

export function readFileFacts(filePath: string, countPages: boolean): Promise<FileFacts> {
  return invoke<FileFacts>('read_file_facts', { filePath, countPages });
}

export function inspectPdf(filePath: string): Promise<PdfFacts> {
  return invoke<PdfFacts>('inspect_pdf', { filePath });
}

// One chapter of a source: its pages start to end (1-based, inclusive) and
// the file they go to.
export interface ChapterCut {
  startPage: number;
  endPage: number;
  targetPath: string;
}

// Writes each chapter's pages of the source into its target path, in their
// order, each replacing any file there only once complete; the source is
// read once for all of them. The first failure ends it; the chapters
// written before it stay.
export async function extractPdfChapters(sourcePath: string, chapters: readonly ChapterCut[]): Promise<void> {
  await invoke('extract_pdf_chapters', { sourcePath, chapters });
}
