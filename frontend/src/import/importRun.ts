// Bringing the user's files into a project: chosen files, or every PDF file
// below a chosen folder. The backend reads each file (size, digest and, for
// a PDF, page count in one visit); its bytes never come into the page. Files
// are imported strictly one after the other, and the first failure ends the
// run, naming the file and how many files were not attempted.
import { invoke } from '../api/invoke';
import { chooseFolder, confirmDialog, errorText, openDialog, showMessage } from '../api/platform';
import type { Project } from '../api/records';
import { readFileFacts } from '../pdf/pdfFiles';
import { documentStore } from '../stores/documentStore';
import { fileTypeOf } from '../stores/fileType';
import { beginWork } from '../lib/pageWork';

export interface ImportRun {
  setImporting(on: boolean): void;
  setProgress(text: string): void;
}

export const IMPORT_EXTENSIONS = ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'csv', 'ppt', 'pptx', 'dwg', 'md', 'markdown'];

// The text after the last "/" or "\".
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function importFileName(path: string): string {
  return baseName(path) || 'unknown';
}

export type { PdfFileInfo } from '../api/records';

export type ImportOutcome = 'imported' | 'relinked' | 'skipped';

// Each stage of a file's import is recorded as a User Timing measure under
// these names (the previous run's measures are cleared when a run starts).
export const IMPORT_STAGES = ['facts', 'command'] as const;
type Stage = (typeof IMPORT_STAGES)[number];
const measureName = (stage: Stage): string => `qs-import:${stage}`;

function clearStageMeasures(): void {
  if (typeof performance === 'undefined' || !performance.clearMeasures) return;
  for (const s of IMPORT_STAGES) performance.clearMeasures(measureName(s));
}

async function timed<T>(stage: Stage, work: () => Promise<T>): Promise<T> {
  const start = performance.now();
  try {
    return await work();
  } finally {
    try {
      performance.measure(measureName(stage), { start, end: performance.now() });
    } catch {
      /* timing is only for diagnostics */
    }
  }
}

// Imports one file into the project. A digest the project already holds asks
// whether to relink: yes points the existing document at this path (no second
// document) and checks the files again; no skips the file.
export async function importOneFile(filePath: string, projectId: number): Promise<ImportOutcome> {
  const fileName = importFileName(filePath);
  const isPdf = fileTypeOf(fileName) === 'pdf';
  const facts = await timed('facts', () => readFileFacts(filePath, isPdf));
  const md5 = facts.md5;
  const existing = await documentStore.checkDuplicateMd5(projectId, md5);
  if (existing) {
    const relink = await confirmDialog(`该文件已导入: ${existing.file_name}\n是否重新关联？`);
    if (!relink) return 'skipped';
    await documentStore.relinkDocument(existing.id, filePath);
    await documentStore.checkStaleReferences();
    return 'relinked';
  }
  // A PDF locked by a user password keeps the count read without it, else 0.
  const pageCount = isPdf ? (facts.page_count ?? 0) : 0;
  await timed('command', () => documentStore.importDocument(projectId, filePath, fileName, pageCount, facts.file_size, md5));
  return 'imported';
}

interface RunEntry {
  path: string;
  label: string;
}

// The failure of one file of a run: the file, the reason, and how many of
// the run's files after it were not attempted.
export class ImportFileError extends Error {
  constructor(
    readonly fileName: string,
    readonly reason: string,
    readonly notAttempted: number,
  ) {
    super(importFailureText(fileName, reason, notAttempted));
  }
}

export function importFailureText(fileName: string, reason: string, notAttempted: number): string {
  const rest = notAttempted > 0 ? `（其余 ${notAttempted} 个文件未导入）` : '';
  return `导入失败: ${fileName}: ${reason}${rest}`;
}

// The rows of the run reach the source panel in batches; all of them are in
// the list when the run ends, also when it ends with a failure.
async function runEntries(projectId: number, entries: readonly RunEntry[], run: ImportRun): Promise<void> {
  documentStore.beginImportBatch();
  try {
    for (const [i, entry] of entries.entries()) {
      run.setProgress(`${i + 1}/${entries.length} · ${entry.label}`);
      try {
        await importOneFile(entry.path, projectId);
      } catch (err) {
        throw new ImportFileError(importFileName(entry.path), errorText(err), entries.length - i - 1);
      }
    }
  } finally {
    documentStore.endImportBatch();
  }
}

function reportImportFailure(err: unknown): void {
  showMessage(err instanceof ImportFileError ? err.message : `导入失败: ${errorText(err)}`, 'error');
}

// "导入文件": the files chosen in the open dialog, in the dialog's order.
export async function importFiles(project: Project, run: ImportRun): Promise<void> {
  const answer = await openDialog({
    multiple: true,
    filters: [{ name: '支持的文档格式', extensions: IMPORT_EXTENSIONS }],
  });
  if (answer === null) return;
  const paths = Array.isArray(answer) ? answer : [answer];
  run.setImporting(true);
  const endWork = beginWork('导入文件');
  clearStageMeasures();
  const projectId = project.id;
  try {
    await runEntries(
      projectId,
      paths.map((path) => ({ path, label: baseName(path) })),
      run,
    );
  } catch (err) {
    reportImportFailure(err);
  } finally {
    endWork();
    run.setImporting(false);
    run.setProgress('');
  }
}

// "文件夹": every PDF file below the chosen folder, in the listing's order.
export async function importFolder(project: Project, run: ImportRun): Promise<void> {
  const folder = await chooseFolder();
  if (folder === null) return;
  run.setImporting(true);
  const endWork = beginWork('导入文件');
  clearStageMeasures();
  const projectId = project.id;
  try {
    const listed = await invoke('list_pdfs_in_folder', { folderPath: folder });
    if (listed.length === 0) {
      showMessage('该文件夹中没有支持的文档');
      return;
    }
    await runEntries(
      projectId,
      listed.map((f) => ({ path: f.path, label: f.relative_path })),
      run,
    );
  } catch (err) {
    reportImportFailure(err);
  } finally {
    endWork();
    run.setImporting(false);
    run.setProgress('');
  }
}
