// The source panel's pure logic: the folder tree over the visible documents,
// the search and the status filter, the counts and the progress, and the
// label and colour tables of its chips.
import { shownPath } from '../../api/paths';
import type { ClassificationLevel, ClassificationStatus, SourceDocument } from '../../api/records';
import { isPageRange } from '../../chapters/pageRange';
import { afterTimer } from '../../lib/nextTask';

export const classificationLevelLabels: Record<ClassificationLevel, string> = {
  project: '项目级',
  discipline: '专业级',
  subdiscipline: '子专业级',
  unclassified: '未分类',
};

export const classificationStatusLabels: Record<ClassificationStatus, string> = {
  conflict: '冲突',
  unclassified: '未分类',
  auto_matched: '自动',
  manual_confirmed: '人工',
};

export const classificationLevelColors: Record<ClassificationLevel, string> = {
  project: '#2563eb',
  discipline: '#16a34a',
  subdiscipline: '#ea580c',
  unclassified: '#999',
};

export function folderProgressColor(percent: number): string {
  if (percent === 100) return '#16a34a';
  if (percent > 50) return '#2563eb';
  if (percent > 0) return '#ea580c';
  return '#dc2626';
}

export type StatusFilter = 'all' | 'unclassified' | 'auto' | 'manual';

type Classified = Pick<SourceDocument, 'classification_status'>;

export const isAwaiting = (d: Classified): boolean =>
  d.classification_status === 'unclassified' || d.classification_status === 'conflict';

export function passesFilter(d: Classified, filter: StatusFilter): boolean {
  switch (filter) {
    case 'all':
      return true;
    case 'unclassified':
      return isAwaiting(d);
    case 'auto':
      return d.classification_status === 'auto_matched';
    case 'manual':
      return d.classification_status === 'manual_confirmed';
  }
}

// The search text is lower-cased but not trimmed.
export function visibleDocuments<T extends SourceDocument>(docs: readonly T[], search: string, filter: StatusFilter): T[] {
  const q = search.toLowerCase();
  return docs.filter(
    (d) =>
      (q === '' || d.file_name.toLowerCase().includes(q) || shownPath(d.file_path).toLowerCase().includes(q)) &&
      passesFilter(d, filter),
  );
}

// Classified over total as a whole percentage, halves rounded upward.
export function percentage(classified: number, total: number): number {
  return total === 0 ? 0 : Math.floor((classified / total) * 100 + 0.5);
}

export interface ClassificationCounts {
  total: number;
  awaiting: number;
  automatic: number;
  manual: number;
  classified: number;
  percent: number;
}

export function classificationCounts(docs: readonly Classified[]): ClassificationCounts {
  let awaiting = 0;
  let automatic = 0;
  let manual = 0;
  for (const d of docs) {
    if (isAwaiting(d)) awaiting += 1;
    else if (d.classification_status === 'auto_matched') automatic += 1;
    else if (d.classification_status === 'manual_confirmed') manual += 1;
  }
  const classified = automatic + manual;
  return { total: docs.length, awaiting, automatic, manual, classified, percent: percentage(classified, docs.length) };
}

// The status chip of a document row: conflict and unclassified by their
// status, any other by its source.
export function documentStatusText(d: Pick<SourceDocument, 'classification_status' | 'classification_source'>): string {
  if (d.classification_status === 'conflict') return '冲突';
  if (d.classification_status === 'unclassified') return '未分类';
  return d.classification_source === 'manual' ? '人工' : '自动';
}

export function splitPathParts(path: string): string[] {
  const parts = (path.includes('\\') ? path.replaceAll('\\', '/') : path).split('/');
  let n = 0;
  for (const p of parts) if (p !== '') parts[n++] = p;
  parts.length = n;
  return parts;
}

export function commonFolderPrefix(partLists: readonly (readonly string[])[]): string[] {
  if (partLists.length === 0) return [];
  const prefix = [...partLists[0]!];
  for (const parts of partLists.slice(1)) {
    let n = 0;
    while (n < prefix.length && n < parts.length && prefix[n] === parts[n]) n += 1;
    prefix.length = n;
  }
  return prefix;
}

export interface FolderNode<T extends SourceDocument = SourceDocument> {
  name: string;
  path: string;
  folders: FolderNode<T>[];
  documents: T[];
}

// The parts of a folder's path, shared by the documents in it.
type FolderParts = Map<string, string[]>;

// Each record's folder parts (the parts of its shown path less the last),
// kept as long as the record: a record is replaced, never changed, so a new
// list looks up only its new records' paths. The documents of one folder
// share one array, and the record itself is not copied.
const folderOfRecord = new WeakMap<SourceDocument, string[]>();

function folderPartsOf(d: SourceDocument, folders: FolderParts): string[] {
  const known = folderOfRecord.get(d);
  if (known) return known;
  const shown = shownPath(d.file_path);
  const cut = Math.max(shown.lastIndexOf('/'), shown.lastIndexOf('\\')) + 1;
  let parts: string[];
  if (cut < shown.length) {
    // The documents of one folder split its path once.
    const dir = shown.slice(0, cut);
    let folder = folders.get(dir);
    if (!folder) {
      folder = splitPathParts(dir);
      folders.set(dir, folder);
    }
    parts = folder;
  } else {
    parts = splitPathParts(shown);
    parts.pop();
  }
  folderOfRecord.set(d, parts);
  return parts;
}

// The document's path as the tree shows it: its shown path's parts joined by
// slashes, or its file name for a path without parts.
export function treePath(d: SourceDocument): string {
  const parts = splitPathParts(shownPath(d.file_path));
  return parts.length > 0 ? parts.join('/') : d.file_name;
}

// The collator's compare taken once: each read of `compare` goes through
// the collator's getter, a cost in every one of the sort's comparisons.
const compareNames = new Intl.Collator().compare;

function sortNode<T extends SourceDocument>(node: FolderNode<T>): void {
  node.documents.sort((a, b) => compareNames(a.file_name, b.file_name));
  node.folders.sort((a, b) => compareNames(a.name, b.name));
  for (const f of node.folders) sortNode(f);
}

interface Building<T extends SourceDocument> {
  node: FolderNode<T>;
  children: Map<string, Building<T>>;
}

export function buildFolderTree<T extends SourceDocument>(docs: readonly T[]): FolderNode<T>[] {
  const folders: FolderParts = new Map();
  const partsOf = docs.map((d) => folderPartsOf(d, folders));
  const prefix = commonFolderPrefix(partsOf);
  const root: Building<T> = { node: { name: 'root', path: '', folders: [], documents: [] }, children: new Map() };
  // Each document goes down from the root by the folders below the prefix.
  for (let k = 0; k < docs.length; k += 1) {
    const d = docs[k]!;
    const parts = partsOf[k]!;
    let at = root;
    for (let i = prefix.length; i < parts.length; i += 1) {
      const part = parts[i]!;
      let child = at.children.get(part);
      if (!child) {
        const path = at === root ? part : `${at.node.path}/${part}`;
        child = { node: { name: part, path, folders: [], documents: [] }, children: new Map() };
        at.children.set(part, child);
        at.node.folders.push(child.node);
      }
      at = child;
    }
    at.node.documents.push(d);
  }
  sortNode(root.node);
  return [root.node];
}

// A row of the drawn tree: a folder's head with the counts of its whole
// subtree, or a document; `depth` is the folder level it is drawn at (the
// root's documents at 0, the root itself has no head).
export type TreeRow<T extends SourceDocument = SourceDocument> =
  | { kind: 'folder'; key: string; depth: number; node: FolderNode<T>; total: number; classified: number }
  | { kind: 'document'; key: string; depth: number; doc: T };

// The tree's rows in drawing order: a node's documents, then its folders,
// each folder's head before its content.
export function treeRows<T extends SourceDocument>(root: FolderNode<T>): TreeRow<T>[] {
  const rows: TreeRow<T>[] = [];
  const walk = (node: FolderNode<T>, depth: number): { total: number; classified: number } => {
    let total = node.documents.length;
    let classified = 0;
    for (const doc of node.documents) {
      if (!isAwaiting(doc)) classified += 1;
      rows.push({ kind: 'document', key: `d${doc.id}`, depth, doc });
    }
    for (const f of node.folders) {
      const head = { kind: 'folder' as const, key: `f${f.path}`, depth: depth + 1, node: f, total: 0, classified: 0 };
      rows.push(head);
      const sub = walk(f, depth + 1);
      head.total = sub.total;
      head.classified = sub.classified;
      total += sub.total;
      classified += sub.classified;
    }
    return { total, classified };
  };
  walk(root, 0);
  return rows;
}

// The rows of the tree over `docs`, kept for the list last asked for: the
// same list asked again (the whole list, built while it was loaded, then
// drawn) takes the rows built for it.
let lastTree: { docs: readonly SourceDocument[]; rows: TreeRow[] } | null = null;

export function folderTreeRows<T extends SourceDocument>(docs: readonly T[]): TreeRow<T>[] {
  if (lastTree?.docs !== docs) lastTree = { docs, rows: treeRows(buildFolderTree(docs)[0]!) };
  return lastTree.rows as TreeRow<T>[];
}

// How many documents' folders one task looks up ahead of the tree: a few
// milliseconds' work, in as few tasks as that allows, since each slice of
// the start waits for a zero timer and the page holds such timers 4 ms
// apart once more than ten follow one another.
const FOLDERS_PER_TASK = 5000;

// The rows of the tree over `docs` built ahead, for folderTreeRows to take:
// the documents' folders a slice a task, then the tree from them in a task
// of its own, so that no one task both reads every path and sorts a long
// list.
export async function prepareFolderTree(docs: readonly SourceDocument[]): Promise<void> {
  const folders: FolderParts = new Map();
  for (let at = 0; at < docs.length; at += FOLDERS_PER_TASK) {
    const end = Math.min(docs.length, at + FOLDERS_PER_TASK);
    for (let i = at; i < end; i += 1) folderPartsOf(docs[i]!, folders);
    await afterTimer();
  }
  folderTreeRows(docs);
}

// A chapter's page fields as typed: whole numbers with
// 1 ≤ start ≤ end ≤ pageCount; an empty field is no number.
export function parsePageField(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isInteger(n) ? n : null;
}

export function chapterEditValid(name: string, start: string, end: string, pageCount: number): boolean {
  const s = parsePageField(start);
  const e = parsePageField(end);
  return name.trim() !== '' && s !== null && e !== null && isPageRange(s, e) && e <= pageCount;
}
