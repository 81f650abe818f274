// The current project's documents, the missing-file check and the document
// the preview is asked to show.
import { signal } from '@preact/signals';
import { invoke, invokeUnparsed } from '../api/invoke';
import { confirmDialog } from '../api/platform';
import type { ImportPdfInput, ProjectDocument, SourceDocument } from '../api/records';
import { afterTimer } from '../lib/nextTask';
import { documentsFromColumnLines } from './documentRows';
import { fileTypeOf } from './fileType';
import { createRowBatch, type RowBatch } from './rowBatch';
import { loadProjectList, projectGeneration, projectStore } from './projectStore';

export type DocumentOpenSource = 'manual' | 'section';

const documents = signal<ProjectDocument[]>([]);
const staleDocIds = signal<Set<number>>(new Set());
// Whether the current project's documents could not be read: the source
// panel then says so instead of showing an empty pool.
const loadFailed = signal(false);
// The PDFs that open only with a user password, as the backend reads them.
const lockedDocIds = signal<Set<number>>(new Set());
const selectedDocumentId = signal<number | null>(null);
const selectedDocumentSource = signal<DocumentOpenSource | null>(null);
const selectedDocumentRequest = signal(0);

const withType = (d: SourceDocument): ProjectDocument => ({ ...d, file_type: fileTypeOf(d.file_name) });

// What a load does besides reading the list: with `checkFiles`, the file
// check of the rows read starts at once, before they are drawn (the backend
// looks for the files while the page draws the list, and the marks follow
// the list; a failed check shows nothing); `prepare` gets the rows in a
// task of its own before they are put in the list, and may take more tasks
// (the rows go in once it has ended: the source panel's tree is built
// there, so that neither the parse nor the drawing waits for it).
export interface DocumentLoad {
  checkFiles?: boolean;
  prepare?: (docs: readonly ProjectDocument[]) => void | Promise<void>;
}

// The share of the document list parsed, and of its records made, in one task.
const COLUMN_TASKS = { bytes: 1 << 20, rows: 10000 };

// Rows imported while a load of the list is under way: the load's reply may
// have been read before they were recorded, so they go into the list it puts
// in (an import can start before a project's list has arrived).
let loadsUnderWay = 0;
let importedWhileLoading: ProjectDocument[] = [];

async function loadDocuments(projectId: number, options: DocumentLoad = {}): Promise<void> {
  loadsUnderWay += 1;
  try {
    await loadDocumentList(projectId, options);
  } finally {
    loadsUnderWay -= 1;
    if (loadsUnderWay === 0) importedWhileLoading = [];
  }
}

async function loadDocumentList(projectId: number, { checkFiles = false, prepare }: DocumentLoad): Promise<void> {
  const select = (): void => {
    selectedDocumentId.value = null;
    selectedDocumentSource.value = null;
  };
  let answers: Promise<boolean[]> | null = null;
  const gen = projectGeneration();
  await loadProjectList(
    async () => {
      const reply = await invokeUnparsed('list_document_rows', { projectId });
      // A long list is parsed and made into records a piece a task, then
      // checked for its files and drawn in tasks of their own.
      const typed = await documentsFromColumnLines(reply, COLUMN_TASKS, afterTimer);
      if (checkFiles) {
        await afterTimer();
        answers = filesExist(typed);
      }
      await afterTimer();
      if (prepare && gen === projectGeneration()) {
        await prepare(typed);
        await afterTimer();
      }
      return typed;
    },
    (typed) => {
      // The list's ids are looked up only when imports came in meanwhile:
      // a set of a long list's ids costs the drawing task tens of ms.
      let late = importedWhileLoading.filter((d) => d.project_id === projectId);
      if (late.length > 0) {
        const listed = new Set(typed.map((d) => d.id));
        late = late.filter((d) => !listed.has(d.id));
      }
      documents.value = late.length > 0 ? typed.concat(late) : typed;
      loadFailed.value = false;
      select();
      if (answers) {
        void answers
          .then((found) => applyFileAnswers(typed, found, gen))
          .catch(() => {
            /* the file check shows nothing on failure */
          });
      }
    },
    () => {
      documents.value = [];
      staleDocIds.value = new Set();
      loadFailed.value = true;
      select();
    },
  );
}

// The rows of a run of imports go into the list in batches (see
// beginImportBatch); outside a run each row goes in at once.
let importBatch: RowBatch<ProjectDocument> | null = null;

// A run keeps the project it started in: once another project is current,
// its documents go to the database only. A reload of the project that
// already carries a new record is not given it twice.
function appendImported(rows: readonly ProjectDocument[]): void {
  const current = projectStore.currentProject.peek();
  if (!current) return;
  const list = documents.peek();
  const known = new Set(list.map((d) => d.id));
  const fresh = rows.filter((r) => r.project_id === current.id && !known.has(r.id));
  if (fresh.length > 0) documents.value = list.concat(fresh);
  if (loadsUnderWay > 0) importedWhileLoading = importedWhileLoading.concat(fresh);
}

// Rows imported waiting for their batch are in the list before anything
// reads or changes it as a whole.
function flushImported(): void {
  importBatch?.flush();
}

// From now on imported rows reach the list at most every 250 ms, until
// endImportBatch, which puts in what is waiting.
function beginImportBatch(): void {
  importBatch?.flush();
  importBatch = createRowBatch(appendImported);
}

function endImportBatch(): void {
  const batch = importBatch;
  importBatch = null;
  batch?.flush();
}

async function importDocument(
  projectId: number,
  filePath: string,
  fileName: string,
  pageCount: number,
  fileSize: number,
  md5: string,
): Promise<ProjectDocument> {
  const reply = withType(await invoke('import_pdf', { projectId, filePath, fileName, pageCount, fileSize, md5 }));
  if (importBatch) importBatch.add(reply);
  else appendImported([reply]);
  return reply;
}

// Several files recorded in one transaction, in order; the rows go in as
// importDocument's do.
async function importDocuments(projectId: number, inputs: readonly ImportPdfInput[]): Promise<ProjectDocument[]> {
  if (inputs.length === 0) return [];
  const reply = (await invoke('import_pdfs', { projectId, documents: [...inputs] })).map(withType);
  for (const row of reply) {
    if (importBatch) importBatch.add(row);
    else appendImported([row]);
  }
  return reply;
}

// A document of the project with the digest; with a path, the one at that
// path if there is one.
async function checkDuplicateMd5(projectId: number, md5: string, filePath?: string): Promise<SourceDocument | null> {
  return (
    (await invoke('check_duplicate_md5', filePath === undefined ? { projectId, md5 } : { projectId, md5, filePath })) ?? null
  );
}

// The facts of a file as read_file_facts answers them.
interface FileFacts {
  file_size: number;
  md5: string;
  page_count: number | null;
  encrypted: boolean;
  needs_password: boolean;
}

// Points the document at another file; with the new file's facts (a file of
// other content) the stored size, digest and page count become that file's.
async function relinkDocument(id: number, newFilePath: string, facts?: FileFacts): Promise<void> {
  const newFacts = facts ? { fileSize: facts.file_size, md5: facts.md5, pageCount: facts.page_count } : {};
  await invoke('relink_document', { id, newFilePath, ...newFacts });
  flushImported();
  const changed = (d: ProjectDocument): ProjectDocument =>
    facts
      ? { ...d, file_path: newFilePath, file_size: facts.file_size, md5: facts.md5, page_count: facts.page_count ?? d.page_count }
      : { ...d, file_path: newFilePath };
  documents.value = documents.value.map((d) => (d.id === id ? changed(d) : d));
}

const otherContentQuestion = (newPages: number, oldPages: number): string =>
  `所选文件与原文件内容不同（${newPages} 页 / 原 ${oldPages} 页）。仍要重新关联吗？`;

// Relinks a document to the file the user chose for it. A file that is
// already another document of the project (the same path) is refused; a file whose content differs from the document's is
// relinked only after a yes, and then takes the document's facts with it.
// Answers whether the document was relinked.
async function relinkToChosenFile(
  doc: ProjectDocument,
  newFilePath: string,
  ask: (question: string) => Promise<boolean>,
): Promise<boolean> {
  const isPdf = fileTypeOf(doc.file_name) === 'pdf';
  const read = await invoke('read_file_facts', { filePath: newFilePath, countPages: isPdf });
  // Pages are counted for a PDF only; another file keeps its stored count.
  const facts = isPdf ? read : { ...read, page_count: null };
  flushImported();
  const other = documents.peek().find((d) => d.id !== doc.id && d.file_path === newFilePath);
  if (other) throw new Error(`该文件已是本项目的文档: ${other.file_name}`);
  if (facts.md5 === doc.md5) {
    await relinkDocument(doc.id, newFilePath);
    return true;
  }
  if (!(await ask(otherContentQuestion(facts.page_count ?? doc.page_count, doc.page_count)))) return false;
  await relinkDocument(doc.id, newFilePath, facts);
  return true;
}

async function deleteDocument(id: number): Promise<void> {
  await invoke('delete_document', { id });
  flushImported();
  documents.value = documents.value.filter((d) => d.id !== id);
}

function replaceDocument(document: SourceDocument): void {
  flushImported();
  documents.value = documents.value.map((d) => (d.id === document.id ? document : d));
}

async function checkFileExists(filePath: string): Promise<boolean> {
  return (await invoke('check_file_exists', { filePath })) === true;
}

// The stale check asks for the files of a project in batches, all of them
// at once but at most a few: one call per batch instead of one per
// document, and still more than one worker busy (a batch that meets a hung
// mount holds one of them only).
const CHECK_BATCH = 1000;
const BATCHES_IN_FLIGHT = 4;

// f of every item, in the items' order, with at most `limit` calls waiting
// at a time; fails with the first call that fails.
async function mapInFlight<T, R>(items: readonly T[], limit: number, f: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const lane = async (): Promise<void> => {
    while (next < items.length) {
      const i = next++;
      out[i] = await f(items[i]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return out;
}

// Whether each document's file is there, in the documents' order.
async function filesExist(docs: readonly ProjectDocument[]): Promise<boolean[]> {
  const size = Math.max(CHECK_BATCH, Math.ceil(docs.length / BATCHES_IN_FLIGHT));
  const batches: string[][] = [];
  for (let i = 0; i < docs.length; i += size) {
    batches.push(docs.slice(i, i + size).map((d) => d.file_path));
  }
  return (await mapInFlight(batches, BATCHES_IN_FLIGHT, (filePaths) => invoke('check_files_exist', { filePaths }))).flat();
}

// The stale set of the documents checked, unless another project has become
// current since the check began; then the password check of the others.
async function applyFileAnswers(
  snapshot: readonly ProjectDocument[],
  answers: readonly boolean[],
  gen: number,
): Promise<Set<number>> {
  if (gen !== projectGeneration()) return new Set();
  const stale = new Set<number>();
  snapshot.forEach((d, i) => {
    if (!answers[i]) stale.add(d.id);
  });
  staleDocIds.value = stale;
  await checkPasswords(
    snapshot.filter((d) => !stale.has(d.id)),
    gen,
  );
  return stale;
}

async function checkStaleReferences(): Promise<ProjectDocument[]> {
  flushImported();
  const gen = projectGeneration();
  const snapshot = documents.value;
  const answers = await filesExist(snapshot);
  if (gen !== projectGeneration()) return [];
  const stale = await applyFileAnswers(snapshot, answers, gen);
  return documents.value.filter((d) => stale.has(d.id));
}

// A PDF imported with no pages may need a password (its pages could not be
// counted without one): the backend says which, so the panel can mark them.
async function checkPasswords(present: readonly ProjectDocument[], gen: number): Promise<void> {
  const candidates = present.filter((d) => d.page_count === 0 && fileTypeOf(d.file_name) === 'pdf');
  const answers = await mapInFlight(candidates, 8, (d) =>
    invoke('inspect_pdf', { filePath: d.file_path }).then(
      (facts) => facts.needs_password,
      () => false,
    ),
  );
  if (gen !== projectGeneration()) return;
  const locked = new Set(candidates.filter((_, i) => answers[i]).map((d) => d.id));
  if (locked.size !== lockedDocIds.peek().size || [...locked].some((id) => !lockedDocIds.peek().has(id))) {
    lockedDocIds.value = locked;
  }
}

function isStale(id: number): boolean {
  return staleDocIds.value.has(id);
}

// How many unsaved chapter drafts opening the document would discard (the
// preview's drafting panel answers; 0 without a preview).
let draftsAtStake: (id: number) => number = () => 0;

// The preview registers its count; the function returned unregisters it.
function setDraftsAtStake(count: (id: number) => number): () => void {
  draftsAtStake = count;
  return () => {
    if (draftsAtStake === count) draftsAtStake = () => 0;
  };
}

const discardDraftsQuestion = (n: number): string => `当前文档有 ${n} 个未保存的章节草稿，打开其他文档将丢弃这些草稿。是否继续？`;

// Whether the document may be opened now: at once when no unsaved draft is
// at stake, else after a yes to the question (never without asking: `ask`
// false, as when a drag starts, answers no).
async function mayOpenDocument(id: number, ask = true): Promise<boolean> {
  const n = draftsAtStake(id);
  if (n === 0) return true;
  if (!ask) return false;
  return confirmDialog(discardDraftsQuestion(n));
}

function openDocument(id: number, source: DocumentOpenSource = 'manual'): void {
  selectedDocumentId.value = id;
  selectedDocumentSource.value = source;
  selectedDocumentRequest.value = selectedDocumentRequest.peek() + 1;
}

export const documentStore = {
  documents,
  staleDocIds,
  loadFailed,
  lockedDocIds,
  selectedDocumentId,
  selectedDocumentSource,
  selectedDocumentRequest,
  loadDocuments,
  importDocument,
  importDocuments,
  beginImportBatch,
  endImportBatch,
  checkDuplicateMd5,
  relinkDocument,
  relinkToChosenFile,
  deleteDocument,
  replaceDocument,
  checkFileExists,
  checkStaleReferences,
  isStale,
  openDocument,
  mayOpenDocument,
  setDraftsAtStake,
};
