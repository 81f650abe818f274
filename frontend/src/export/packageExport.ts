// Exporting computed packages: one folder per package below a base folder,
// one file per entry (a chapter cut into a PDF of its pages, a whole
// document copied byte for byte), and a ZIP archive after a single export.
// The backend reads and writes the files; no file's bytes pass through the
// page. Every entry of a run is checked before its first file is written.
import { invoke } from '../api/invoke';
import { chooseFolder, confirmDialog, errorText, reportFailure, saveDialog, showMessage } from '../api/platform';
import type { ComputedPackage, ComputedPackageDocument, PdfFacts, Project } from '../api/records';
import { skippedLinksText } from '../lib/skippedLinks';
import { type ChapterCut, extractPdfChapters, inspectPdf } from '../pdf/pdfFiles';
import { classificationStore } from '../stores/classificationStore';
import { disciplineStore } from '../stores/disciplineStore';
import { projectStore } from '../stores/projectStore';
import { beginWork } from '../lib/pageWork';
import { settingsStore } from '../stores/settingsStore';
import { packageFolderPath, parentFolder, RunFileNames, safePathSegment } from './names';
import { chapterRefusal } from './pdfCut';

export const ZIP_QUESTION = '是否将当前预览包目录打包为 ZIP？';

// The stored base folder, else one chosen now (and stored); null on a cancel.
export async function resolveExportDirectory(): Promise<string | null> {
  const stored = settingsStore.settings.peek().defaultExportDirectory;
  if (stored !== '') return stored;
  const chosen = await chooseFolder();
  if (chosen === null) return null;
  settingsStore.updateSettings({ defaultExportDirectory: chosen });
  return chosen;
}

// The archive's path in the stored ZIP folder, else one chosen in the save
// dialog (whose folder is stored); null on a cancel. The dialog proposes the
// name in the export folder when there is one (never the folder the process
// happened to start in).
export async function resolveZipPath(label: string, exportFolder = ''): Promise<string | null> {
  const name = `${safePathSegment(label)}.zip`;
  const stored = settingsStore.settings.peek().defaultZipDirectory;
  if (stored !== '') return `${stored}/${name}`;
  const defaultPath = exportFolder === '' ? name : `${exportFolder.replace(/[\\/]+$/, '')}/${name}`;
  const chosen = await saveDialog({ defaultPath, filters: [{ name: 'ZIP', extensions: ['zip'] }] });
  if (chosen === null) return null;
  settingsStore.updateSettings({ defaultZipDirectory: parentFolder(chosen) });
  return chosen;
}

const isChapter = (e: ComputedPackageDocument): e is ComputedPackageDocument & { start_page: number; end_page: number } =>
  e.item_type === 'section' &&
  e.start_page !== null &&
  e.start_page !== undefined &&
  e.end_page !== null &&
  e.end_page !== undefined;

export function staleFilesQuestion(count: number, folder: string): string {
  return `导出目录中有 ${count} 个不属于当前包的文件（${folder}）。是否先将这些文件移到回收站再导出？`;
}

// What makes two entries the same source entry: the same document, or the
// same chapter of it, to be written under the same name.
const entryKey = (e: ComputedPackageDocument): string =>
  JSON.stringify([e.item_type, e.source_document_id, e.section_id, e.file_path, e.start_page, e.end_page, e.export_file_name]);

// One package of a run: its folder and the files it writes there, each
// entry once per folder.
interface PackagePlan {
  folder: string;
  label: string;
  entryCount: number;
  files: { entry: ComputedPackageDocument; target: string }[];
}

// Fetches the package's entries anew and places them in the run's folders.
async function planPackage(project: Project, pkg: ComputedPackage, base: string, names: RunFileNames): Promise<PackagePlan> {
  const folder = packageFolderPath(base, pkg, disciplineStore.disciplines.peek(), classificationStore.subdisciplines.peek());
  const entries = await classificationStore.loadComputedPackageDocuments(project.id, pkg);
  const files: PackagePlan['files'] = [];
  for (const entry of entries) {
    const placed = names.place(folder, entryKey(entry), safePathSegment(entry.export_file_name));
    if (placed.first) files.push({ entry, target: `${folder}/${placed.name}` });
  }
  return { folder, label: pkg.label, entryCount: entries.length, files };
}

// Files left in the run's package folders by earlier exports that this run
// will not write: one question for all of them (the total and the first
// folder); on a yes exactly those regular files go to the desktop's trash,
// on a no they stay.
async function offerStaleRemoval(plans: readonly PackagePlan[], names: RunFileNames): Promise<void> {
  const stale: { folder: string; files: string[] }[] = [];
  for (const folder of new Set(plans.map((p) => p.folder))) {
    const written = names.namesIn(folder);
    const files = (await invoke('list_folder_files', { folderPath: folder })).filter((n) => !written.has(n));
    if (files.length > 0) stale.push({ folder, files });
  }
  if (stale.length === 0) return;
  const total = stale.reduce((sum, s) => sum + s.files.length, 0);
  if (!(await confirmDialog(staleFilesQuestion(total, stale[0]!.folder)))) return;
  for (const s of stale) await invoke('trash_folder_files', { folderPath: s.folder, names: s.files });
}

function copyDocumentFile(sourcePath: string, targetPath: string, checkOnly: boolean): Promise<null> {
  return invoke('copy_document_file', { sourcePath, targetPath, checkOnly });
}

// Checks every file the plans write before any is written: a chapter's
// source opens without a user password and holds the chapter's pages, a
// whole document's file can be read. The first refusal ends the run with
// nothing written. Each source is looked at once.
async function checkPlans(plans: readonly PackagePlan[]): Promise<void> {
  const pdfs = new Map<string, Promise<PdfFacts>>();
  const copies = new Map<string, Promise<null>>();
  for (const plan of plans) {
    for (const { entry, target } of plan.files) {
      if (isChapter(entry)) {
        let facts = pdfs.get(entry.file_path);
        if (!facts) pdfs.set(entry.file_path, (facts = inspectPdf(entry.file_path)));
        let read: PdfFacts;
        try {
          read = await facts;
        } catch (err) {
          throw new Error(`${entry.source_file_name}: ${errorText(err)}`);
        }
        const refusal = chapterRefusal(read, entry.source_file_name, entry.start_page, entry.end_page);
        if (refusal !== null) throw new Error(refusal);
      } else {
        let check = copies.get(entry.file_path);
        if (!check) copies.set(entry.file_path, (check = copyDocumentFile(entry.file_path, target, true)));
        await check;
      }
    }
  }
}

// How far a run has got: files written of the run's total, and the package
// being written.
export interface ExportProgress {
  done: number;
  total: number;
  packageLabel: string;
}

// What a finished run wrote: the folder the user looks in and the number of
// files written there.
export interface ExportReport {
  folder: string;
  files: number;
}

// The panel's view of a run: progress while the files are written (null
// once the writing ends, however it ends), and the report of a run that
// wrote everything it planned.
export interface ExportWatch {
  progress(p: ExportProgress | null): void;
  finished(report: ExportReport): void;
}

// Counts the files of a run as they are written.
class RunCounter {
  private done = 0;
  constructor(
    private readonly total: number,
    private readonly watch: ExportWatch | undefined,
  ) {}
  start(packageLabel: string): void {
    this.watch?.progress({ done: this.done, total: this.total, packageLabel });
  }
  wrote(count: number, packageLabel: string): void {
    this.done += count;
    this.watch?.progress({ done: this.done, total: this.total, packageLabel });
  }
  get files(): number {
    return this.done;
  }
}

// Writes the planned files one after another; the first failure ends it.
// Consecutive chapters of one source are cut in one call, which reads the
// source once instead of once per chapter.
async function writePackage(plan: PackagePlan, counter: RunCounter): Promise<void> {
  const files = plan.files;
  counter.start(plan.label);
  for (let i = 0; i < files.length;) {
    const { entry, target } = files[i]!;
    if (!isChapter(entry)) {
      await copyDocumentFile(entry.file_path, target, false);
      i += 1;
      counter.wrote(1, plan.label);
      continue;
    }
    const chapters: ChapterCut[] = [];
    for (; i < files.length; i += 1) {
      const next = files[i]!;
      if (!isChapter(next.entry) || next.entry.file_path !== entry.file_path) break;
      chapters.push({ startPage: next.entry.start_page, endPage: next.entry.end_page, targetPath: next.target });
    }
    await extractPdfChapters(entry.file_path, chapters);
    counter.wrote(chapters.length, plan.label);
  }
}

// Writes the plans in order, reporting each step to the watch; the progress
// line goes when the writing ends, also on a failure.
async function writePlans(plans: readonly PackagePlan[], watch: ExportWatch | undefined): Promise<RunCounter> {
  const counter = new RunCounter(
    plans.reduce((sum, p) => sum + p.files.length, 0),
    watch,
  );
  try {
    for (const plan of plans) await writePackage(plan, counter);
  } finally {
    watch?.progress(null);
  }
  return counter;
}

export interface ExportOptions {
  // The project the export belongs to; the current one when not given.
  project?: Project | null;
  // The base folder; resolved when not given.
  baseFolder?: string;
  // Whether the ZIP question may follow.
  askZip?: boolean;
  // Told of the run's progress and of its end.
  watch?: ExportWatch;
}

// Exports one package; a refused entry fails it before anything is
// written, a later failure leaves what was written on disk.
export async function exportComputedPackage(pkg: ComputedPackage | null, options: ExportOptions = {}): Promise<void> {
  const project = options.project === undefined ? projectStore.currentProject.peek() : options.project;
  if (!project || !pkg) return;
  const base = options.baseFolder ?? (await resolveExportDirectory());
  if (base === null) return;
  const names = new RunFileNames();
  const plan = await planPackage(project, pkg, base, names);
  await checkPlans([plan]);
  await offerStaleRemoval([plan], names);
  const counter = await writePlans([plan], options.watch);
  const report = { folder: plan.folder, files: counter.files };
  // An empty package has no folder to pack.
  if (options.askZip === false || plan.entryCount === 0 || !settingsStore.settings.peek().promptZipAfterExport) {
    options.watch?.finished(report);
    return;
  }
  if (!(await confirmDialog(ZIP_QUESTION))) {
    options.watch?.finished(report);
    return;
  }
  const zipPath = await resolveZipPath(pkg.label, base);
  if (zipPath !== null) {
    const skipped = await invoke('export_zip', { sourceDir: plan.folder, zipPath });
    if (skipped.length > 0) showMessage(skippedLinksText('打包ZIP时', skipped), 'warning');
  }
  options.watch?.finished(report);
}

// "当前导出": the selected package, with the ZIP question.
export async function exportCurrentPackage(
  pkg: ComputedPackage | null,
  setBusy: (on: boolean) => void,
  watch?: ExportWatch,
): Promise<void> {
  if (!pkg) return;
  setBusy(true);
  const endWork = beginWork('导出文件包');
  try {
    await exportComputedPackage(pkg, { askZip: true, watch });
  } catch (err) {
    reportFailure('导出', err);
  } finally {
    endWork();
    setBusy(false);
  }
}

// "全部导出": every package of the store's list, into one base folder, with
// no ZIP question.
export async function exportAllPackages(setBusy: (on: boolean) => void, watch?: ExportWatch): Promise<void> {
  const project = projectStore.currentProject.peek();
  const packages = classificationStore.computedPackages.peek();
  if (!project || packages.length === 0) return;
  setBusy(true);
  const endWork = beginWork('导出文件包');
  try {
    const baseFolder = await resolveExportDirectory();
    if (baseFolder === null) return;
    // The file names of every package are placed before anything is
    // written, so that the one question about stale files covers the run.
    const names = new RunFileNames();
    const plans: PackagePlan[] = [];
    for (const pkg of packages) plans.push(await planPackage(project, pkg, baseFolder, names));
    await checkPlans(plans);
    await offerStaleRemoval(plans, names);
    const counter = await writePlans(plans, watch);
    watch?.finished({ folder: baseFolder, files: counter.files });
  } catch (err) {
    reportFailure('全部导出', err);
  } finally {
    endWork();
    setBusy(false);
  }
}
