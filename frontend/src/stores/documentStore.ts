// The current project's documents, the missing-file check and the document
// the preview is asked to show.
import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type { ProjectDocument, SourceDocument } from '../api/records';
import { fileTypeOf } from './fileType';
import { createRowBatch, type RowBatch } from './rowBatch';
import { projectGeneration, projectStore } from './projectStore';

export type DocumentOpenSource = 'manual' | 'section';

const documents = signal<ProjectDocument[]>([]);
const staleDocIds = signal<Set<number>>(new Set());
const selectedDocumentId = signal<number | null>(null);
const selectedDocumentSource = signal<DocumentOpenSource | null>(null);
const selectedDocumentRequest = signal(0);

const withType = (d: SourceDocument): ProjectDocument => ({ ...d, file_type: fileTypeOf(d.file_name) });

async function loadDocuments(projectId: number): Promise<void> {
  const gen = projectGeneration();
  const reply = await invoke<SourceDocument[]>('list_documents', { projectId });
  if (gen !== projectGeneration()) return;
  documents.value = reply.map(withType);
  selectedDocumentId.value = null;
  selectedDocumentSource.value = null;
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
  const reply = withType(await invoke<SourceDocument>('import_pdf', { projectId, filePath, fileName, pageCount, fileSize, md5 }));
  if (importBatch) importBatch.add(reply);
  else appendImported([reply]);
  return reply;
}

async function checkDuplicateMd5(projectId: number, md5: string): Promise<SourceDocument | null> {
  return (await invoke<SourceDocument | null>('check_duplicate_md5', { projectId, md5 })) ?? null;
}

async function relinkDocument(id: number, newFilePath: string): Promise<void> {
  await invoke('relink_document', { id, newFilePath });
  flushImported();
  documents.value = documents.value.map((d) => (d.id === id ? { ...d, file_path: newFilePath } : d));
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
  return (await invoke<boolean>('check_file_exists', { filePath })) === true;
}

async function checkStaleReferences(): Promise<ProjectDocument[]> {
  flushImported();
  const gen = projectGeneration();
  const snapshot = documents.value;
  const answers = await Promise.all(snapshot.map((d) => checkFileExists(d.file_path)));
  if (gen !== projectGeneration()) return [];
  const stale = new Set<number>();
  snapshot.forEach((d, i) => {
    if (!answers[i]) stale.add(d.id);
  });
  staleDocIds.value = stale;
  return documents.value.filter((d) => stale.has(d.id));
}

function isStale(id: number): boolean {
  return staleDocIds.value.has(id);
}

function openDocument(id: number, source: DocumentOpenSource = 'manual'): void {
  selectedDocumentId.value = id;
  selectedDocumentSource.value = source;
  selectedDocumentRequest.value = selectedDocumentRequest.peek() + 1;
}

export const documentStore = {
  documents,
  staleDocIds,
  selectedDocumentId,
  selectedDocumentSource,
  selectedDocumentRequest,
  loadDocuments,
  importDocument,
  beginImportBatch,
  endImportBatch,
  checkDuplicateMd5,
  relinkDocument,
  deleteDocument,
  replaceDocument,
  checkFileExists,
  checkStaleReferences,
  isStale,
  openDocument,
};
