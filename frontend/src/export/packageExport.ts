// Exporting computed packages: one folder per package below a base folder,
// one file per entry (a chapter cut into a PDF of its pages, a whole
// document copied byte for byte), and a ZIP archive after a single export.
import { invoke } from '../api/invoke';
import { chooseFolder, confirmDialog, readFileBytes, reportFailure, saveDialog } from '../api/platform';
import type { ComputedPackage, ComputedPackageDocument, Project } from '../api/records';
import { classificationStore } from '../stores/classificationStore';
import { disciplineStore } from '../stores/disciplineStore';
import { projectStore } from '../stores/projectStore';
import { settingsStore } from '../stores/settingsStore';
import { FileNameAllocator, packageFolderPath, parentFolder, safePathSegment } from './names';
import { copyPageRange, SourcePdfCache } from './pdfCut';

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
  e.item_type === 'section' && e.start_page !== null && e.start_page !== undefined && e.end_page !== null && e.end_page !== undefined;

export interface ExportOptions {
  // The project the run belongs to; the current one when not given.
  project?: Project | null;
  // The base folder; resolved when not given.
  baseFolder?: string;
  // Whether the ZIP question may follow (a single export).
  askZip?: boolean;
  // The parsed sources of the run; a run of its own when not given.
  sources?: SourcePdfCache;
}

// Exports one package; fails with the first failure, leaving what was
// written on disk.
export async function exportComputedPackage(pkg: ComputedPackage | null, options: ExportOptions = {}): Promise<void> {
  const project = options.project === undefined ? projectStore.currentProject.peek() : options.project;
  if (!project || !pkg) return;
  const base = options.baseFolder ?? (await resolveExportDirectory());
  if (base === null) return;
  const folder = packageFolderPath(base, pkg, disciplineStore.disciplines.peek(), classificationStore.subdisciplines.peek());
  const entries = await classificationStore.loadComputedPackageDocuments(project.id, pkg);
  const sources = options.sources ?? new SourcePdfCache(readFileBytes);
  const names = new FileNameAllocator();
  for (const entry of entries) {
    const target = `${folder}/${names.allocate(safePathSegment(entry.export_file_name))}`;
    const data = isChapter(entry)
      ? await copyPageRange(await sources.get(entry.file_path), entry.start_page, entry.end_page, entry.source_file_name)
      : await readFileBytes(entry.file_path);
    await invoke('save_pdf_bytes', { filePath: target, data });
  }
  // An empty package has no folder to pack.
  if (options.askZip === false || entries.length === 0 || !settingsStore.settings.peek().promptZipAfterExport) return;
  if (!(await confirmDialog(ZIP_QUESTION))) return;
  const zipPath = await resolveZipPath(pkg.label, base);
  if (zipPath === null) return;
  await invoke('export_zip', { sourceDir: folder, zipPath });
}

// "当前导出": the selected package, with the ZIP question.
export async function exportCurrentPackage(pkg: ComputedPackage | null, setBusy: (on: boolean) => void): Promise<void> {
  if (!pkg) return;
  setBusy(true);
  try {
    await exportComputedPackage(pkg, { askZip: true });
  } catch (err) {
    reportFailure('导出', err);
  } finally {
    setBusy(false);
  }
}

// "全部导出": every package of the store's list, into one base folder, with
// no ZIP question.
export async function exportAllPackages(setBusy: (on: boolean) => void): Promise<void> {
  const project = projectStore.currentProject.peek();
  const packages = classificationStore.computedPackages.peek();
  if (!project || packages.length === 0) return;
  setBusy(true);
  try {
    const baseFolder = await resolveExportDirectory();
    if (baseFolder === null) return;
    const sources = new SourcePdfCache(readFileBytes);
    for (const pkg of packages) await exportComputedPackage(pkg, { project, baseFolder, askZip: false, sources });
  } catch (err) {
    reportFailure('全部导出', err);
  } finally {
    setBusy(false);
  }
}
