// Bringing the user's files into a project: chosen files, or every PDF file
// below a chosen folder. The backend reads each file (size, digest and, for
// a PDF, page count in one visit); its bytes never come into the page. Files
// are imported strictly one after the other, and the first failure ends the
// run, naming the file and how many files were not attempted.
import { invoke } from '../api/invoke';
import { shownPath } from '../api/paths';
import { chooseFolder, confirmDialog, errorText, openDialog, showMessage } from '../api/platform';
import type { FileFacts, FolderScan as PdfFolderScan, ImportPdfInput, Project, SourceDocument } from '../api/records';
import { skippedLinksText } from '../lib/skippedLinks';
import { readFileFacts } from '../pdf/pdfFiles';
import { documentStore } from '../stores/documentStore';
import { fileTypeOf } from '../stores/fileType';
import { beginWork } from '../lib/pageWork';

export interface ImportRun {
  setImporting(on: boolean): void;
  setProgress(text: string): void;
  // The counts of a run that went through to its end.
  finished?(counts: ImportCounts): void;
}

// The word after a run that found files already imported at their paths.
export function alreadyImportedText(counts: ImportCounts): string | null {
  return counts.already > 0 ? `${counts.already} 个文件已导入过，已跳过` : null;
}

export const IMPORT_EXTENSIONS = ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'csv', 'ppt', 'pptx', 'dwg', 'md', 'markdown'];

// The text after the last "/" or "\".
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// The name stored and shown for a file: its carried path's last part as
// shown (api/paths.ts), so that names built from it are UTF-8.
export function importFileName(path: string): string {
  return shownPath(baseName(path)) || 'unknown';
}

export type { PdfFileInfo } from '../api/records';

export type ImportOutcome = 'imported' | 'relinked' | 'skipped' | 'already';

// How many files of a run ended each way.
export type ImportCounts = Record<ImportOutcome, number>;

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

// What a file is before anything of it is recorded: its facts, and the
// document of the project with its digest (the one at its path first).
interface LookedUp {
  facts: FileFacts;
  existing: SourceDocument | null;
}

async function lookUp(filePath: string, projectId: number): Promise<LookedUp> {
  const isPdf = fileTypeOf(importFileName(filePath)) === 'pdf';
  const facts = await timed('facts', () => readFileFacts(filePath, isPdf));
  const existing = await documentStore.checkDuplicateMd5(projectId, facts.md5, filePath);
  return { facts, existing };
}

// Settles one looked-up file. A document of the project with its digest at
// its very path means the file is already imported: it is skipped without a
// question. A digest the project holds elsewhere asks whether to relink: yes
// points the existing document at this path (no second document) and checks
// the files again; no skips the file. Otherwise `record` records it;
// `beforeQuestion` runs before the question is shown.
async function settle(
  filePath: string,
  { facts, existing }: LookedUp,
  record: (input: ImportPdfInput) => Promise<void>,
  beforeQuestion: () => Promise<void>,
): Promise<ImportOutcome> {
  const fileName = importFileName(filePath);
  if (existing) {
    if (existing.file_path === filePath) return 'already';
    await beforeQuestion();
    const relink = await confirmDialog(`该文件已导入: ${existing.file_name}\n是否重新关联？`);
    if (!relink) return 'skipped';
    await documentStore.relinkDocument(existing.id, filePath);
    await documentStore.checkStaleReferences();
    return 'relinked';
  }
  // A PDF locked by a user password keeps the count read without it, else 0.
  const pageCount = fileTypeOf(fileName) === 'pdf' ? (facts.page_count ?? 0) : 0;
  await record({ filePath, fileName, pageCount, fileSize: facts.file_size, md5: facts.md5 });
  return 'imported';
}

// Imports one file into the project (see settle).
export async function importOneFile(filePath: string, projectId: number): Promise<ImportOutcome> {
  const looked = await lookUp(filePath, projectId);
  return settle(
    filePath,
    looked,
    async (d) => {
      await timed('command', () =>
        documentStore.importDocument(projectId, d.filePath, d.fileName, d.pageCount, d.fileSize, d.md5),
      );
    },
    async () => {},
  );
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

// How many files ahead of the one being settled have their facts read.
const READ_AHEAD = 3;
// New documents are recorded in batches of at most this many, and at least
// this often; the run's first one at once, so that its row shows at once.
const RECORD_BATCH = 100;
const RECORD_EVERY_MS = 250;

// A run of files in their order. While one file is settled (and recorded),
// the facts of the next ones are read; the new documents are recorded in
// batches, each batch in one transaction. Whatever is waiting is recorded
// before a question is asked, before a digest the run has just recorded is
// looked up again, and when the run ends, also on a failure: the files
// before the failing one are all imported. The rows of the run reach the
// source panel in batches; all of them are in the list when the run ends.
async function runEntries(projectId: number, entries: readonly RunEntry[], run: ImportRun): Promise<ImportCounts> {
  const counts: ImportCounts = { imported: 0, relinked: 0, skipped: 0, already: 0 };
  const ahead = new Map<number, Promise<LookedUp>>();
  const lookAhead = (i: number): void => {
    if (i >= entries.length || ahead.has(i)) return;
    const looked = lookUp(entries[i]!.path, projectId);
    // A file after a failing one is never waited for.
    looked.catch(() => {});
    ahead.set(i, looked);
  };
  // Digests this run recorded or relinked: their look-up may have been made
  // before, so it is made again.
  const touched = new Set<string>();
  let waiting: { index: number; input: ImportPdfInput }[] = [];
  let waitingSince = 0;
  const record = async (): Promise<void> => {
    if (waiting.length === 0) return;
    const batch = waiting;
    waiting = [];
    const failed = (index: number, err: unknown): ImportFileError =>
      new ImportFileError(importFileName(entries[index]!.path), errorText(err), entries.length - index - 1);
    try {
      await timed('command', () =>
        documentStore.importDocuments(
          projectId,
          batch.map((w) => w.input),
        ),
      );
      counts.imported += batch.length;
      return;
    } catch (err) {
      if (batch.length === 1) throw failed(batch[0]!.index, err);
    }
    // The batch stored nothing: one file at a time, so that the failing one
    // is named and those before it are imported.
    for (const { index, input: d } of batch) {
      try {
        await documentStore.importDocument(projectId, d.filePath, d.fileName, d.pageCount, d.fileSize, d.md5);
      } catch (err) {
        throw failed(index, err);
      }
      counts.imported += 1;
    }
  };

  documentStore.beginImportBatch();
  try {
    for (const [i, entry] of entries.entries()) {
      run.setProgress(`${i + 1}/${entries.length} · ${entry.label}`);
      for (let j = i; j <= i + READ_AHEAD; j += 1) lookAhead(j);
      let outcome: ImportOutcome;
      let md5 = '';
      try {
        let looked: LookedUp;
        try {
          looked = await ahead.get(i)!;
        } finally {
          ahead.delete(i);
        }
        md5 = looked.facts.md5;
        if (touched.has(md5)) {
          await record();
          looked = { ...looked, existing: await documentStore.checkDuplicateMd5(projectId, md5, entry.path) };
        }
        outcome = await settle(
          entry.path,
          looked,
          async (input) => {
            if (waiting.length === 0) waitingSince = performance.now();
            waiting.push({ index: i, input });
          },
          record,
        );
      } catch (err) {
        if (err instanceof ImportFileError) throw err;
        await record();
        throw new ImportFileError(importFileName(entry.path), errorText(err), entries.length - i - 1);
      }
      if (outcome === 'imported' || outcome === 'relinked') touched.add(md5);
      if (outcome !== 'imported') counts[outcome] += 1;
      const due = counts.imported === 0 ? 1 : RECORD_BATCH;
      if (waiting.length >= due || (waiting.length > 0 && performance.now() - waitingSince >= RECORD_EVERY_MS)) {
        await record();
      }
    }
    await record();
  } finally {
    documentStore.endImportBatch();
  }
  return counts;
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
    const counts = await runEntries(
      projectId,
      paths.map((path) => ({ path, label: shownPath(baseName(path)) })),
      run,
    );
    run.finished?.(counts);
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
  // Links the scan passed over are named once, when the run is over.
  let skipped: PdfFolderScan['skipped'] = [];
  try {
    const listed = await invoke('list_pdfs_in_folder', { folderPath: folder });
    skipped = listed.skipped;
    if (listed.files.length === 0) {
      showMessage('该文件夹中没有支持的文档');
      return;
    }
    const counts = await runEntries(
      projectId,
      listed.files.map((f) => ({ path: f.path, label: f.relative_path })),
      run,
    );
    run.finished?.(counts);
  } catch (err) {
    reportImportFailure(err);
  } finally {
    if (skipped.length > 0) showMessage(skippedLinksText('扫描文件夹时', skipped), 'warning');
    endWork();
    run.setImporting(false);
    run.setProgress('');
  }
}
