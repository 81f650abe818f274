// The source panel's folder tree, search, filter, counts and chapter-edit
// check.
import { describe, expect, it } from 'vitest';
import type { ClassificationStatus, SourceDocument } from '../src/api/records';
import {
  buildFolderTree,
  chapterEditValid,
  classificationCounts,
  commonFolderPrefix,
  documentStatusText,
  folderProgressColor,
  folderTreeRows,
  percentage,
  prepareFolderTree,
  splitPathParts,
  treePath,
  treeRows,
  visibleDocuments,
  type FolderNode,
} from '../src/views/source/sourceTree';

let seq = 0;
const doc = (file_path: string, status: ClassificationStatus = 'unclassified', file_name?: string): SourceDocument => ({
  id: ++seq,
  project_id: 1,
  file_path,
  file_name: file_name ?? splitPathParts(file_path).at(-1) ?? '',
  page_count: 1,
  file_size: 1,
  md5: '',
  imported_at: '',
  document_type: 'unassigned',
  classification_level: 'unclassified',
  discipline_id: null,
  subdiscipline_id: null,
  classification_status: status,
  classification_source: 'auto',
  matched_rule_id: null,
});

// The tree as nested text: documents by name, folders as "name(path)[...]".
function shape(node: FolderNode): unknown[] {
  return [...node.documents.map((d) => d.file_name), ...node.folders.map((f) => ({ [`${f.name}(${f.path})`]: shape(f) }))];
}

describe('folder tree', () => {
  it.each<[string, string[], unknown[]]>([
    ['two folders below a shared prefix', ['C:\\a\\x\\1.pdf', 'C:\\a\\y\\2.pdf'], [{ 'x(x)': ['1.pdf'] }, { 'y(y)': ['2.pdf'] }]],
    ['a single document sits at the root', ['/home/u/标书/a.pdf'], ['a.pdf']],
    ['documents of one folder sit at the root', ['/d/b.pdf', '/d/a.pdf'], ['a.pdf', 'b.pdf']],
    // (sorted by the locale's collation, which puts lower case first)
    [
      'letter case makes different top folders',
      ['C:/Docs/a.pdf', 'c:/docs/b.pdf'],
      [{ 'c:(c:)': [{ 'docs(c:/docs)': ['b.pdf'] }] }, { 'C:(C:)': [{ 'Docs(C:/Docs)': ['a.pdf'] }] }],
    ],
    [
      'backslashes and slashes give the same tree',
      ['C:\\t\\a\\1.pdf', 'C:/t/b/2.pdf', 'C:/t//a/3.pdf'],
      [{ 'a(a)': ['1.pdf', '3.pdf'] }, { 'b(b)': ['2.pdf'] }],
    ],
    [
      'a document at the prefix beside deeper ones',
      ['/p/top.pdf', '/p/s/t/deep.pdf', '/p/s/mid.pdf'],
      ['top.pdf', { 's(s)': ['mid.pdf', { 't(s/t)': ['deep.pdf'] }] }],
    ],
  ])('%s', (_, paths, expected) => {
    const tree = buildFolderTree(paths.map((p) => doc(p)));
    expect(tree).toHaveLength(1);
    expect(tree[0]!.name).toBe('root');
    expect(shape(tree[0]!)).toEqual(expected);
  });

  it('puts each record itself in the tree, in the folder of its path, and gives it its whole relative path', () => {
    const docs = [
      doc('C:\\a\\x\\1.pdf'),
      doc('', 'unclassified', 'bare.pdf'),
      doc('C:/a/x/2.pdf'),
      doc('/q/y//', 'unclassified', 'y'),
    ];
    const [root] = buildFolderTree(docs);
    // (the folder parts below the shared prefix, which is none here)
    expect(shape(root!)).toEqual([
      'bare.pdf',
      { 'C:(C:)': [{ 'a(C:/a)': [{ 'x(C:/a/x)': ['1.pdf', '2.pdf'] }] }] },
      { 'q(q)': ['y'] },
    ]);
    const all = treeRows(root!).flatMap((r) => (r.kind === 'document' ? [r.doc] : []));
    const order = [docs[1], docs[0], docs[2], docs[3]];
    expect(all).toHaveLength(order.length);
    order.forEach((d, i) => expect(all[i]).toBe(d));
    expect(all.map((d) => [d.file_name, treePath(d)])).toEqual([
      ['bare.pdf', 'bare.pdf'],
      ['1.pdf', 'C:/a/x/1.pdf'],
      ['2.pdf', 'C:/a/x/2.pdf'],
      ['y', 'q/y'],
    ]);
  });

  it('lists the rows to draw: documents before subfolders, each head with its depth and its whole subtree counted', () => {
    const [root] = buildFolderTree([
      doc('/p/top.pdf', 'manual_confirmed'),
      doc('/p/s/t/deep.pdf', 'auto_matched'),
      doc('/p/s/t/deep2.pdf', 'conflict'),
      doc('/p/s/mid.pdf'),
      doc('/p/r/r.pdf', 'auto_matched'),
    ]);
    expect(
      treeRows(root!).map((r) =>
        r.kind === 'folder' ? [r.key, r.depth, r.total, r.classified] : [r.key.startsWith('d'), r.depth, r.doc.file_name],
      ),
    ).toEqual([
      [true, 0, 'top.pdf'],
      ['fr', 1, 1, 1],
      [true, 1, 'r.pdf'],
      ['fs', 1, 3, 1],
      [true, 1, 'mid.pdf'],
      ['fs/t', 2, 2, 1],
      [true, 2, 'deep.pdf'],
      [true, 2, 'deep2.pdf'],
    ]);
  });

  it('keeps the rows built for the list last asked for, and builds those of another list anew', () => {
    const docs = [doc('/p/b/x.pdf'), doc('/p/a/y.pdf'), doc('/p/z.pdf')];
    const rows = folderTreeRows(docs);
    expect(rows).toEqual(treeRows(buildFolderTree(docs)[0]!));
    expect(folderTreeRows(docs)).toBe(rows);
    const fewer = docs.slice(1);
    expect(folderTreeRows(fewer).map((r) => r.key)).toEqual(treeRows(buildFolderTree(fewer)[0]!).map((r) => r.key));
    expect(folderTreeRows(docs)).not.toBe(rows);
  });

  it('prepares the rows of a long list over several tasks, and hands them to the drawing whole', async () => {
    // More documents than one task's slice, in folders met across the slices.
    const docs = Array.from({ length: 6001 }, (_, i) => doc(`/p/${['b', 'a', 'c/d'][i % 3]}/f${(i * 7919) % 6001}.pdf`));
    let tasks = 0;
    let counting = true;
    const count = (): void => {
      tasks += 1;
      if (counting) setTimeout(count, 0);
    };
    setTimeout(count, 0);
    await prepareFolderTree(docs);
    counting = false;
    expect(tasks).toBeGreaterThan(1);
    const rows = folderTreeRows(docs);
    // A build from no forms made ahead: the same documents as new records.
    expect(rows).toEqual(treeRows(buildFolderTree(docs.map((d) => ({ ...d })))[0]!));
    expect(rows.filter((r) => r.kind === 'document')).toHaveLength(6001);
  });

  it('finds the common prefix of part lists', () => {
    expect(commonFolderPrefix([])).toEqual([]);
    expect(
      commonFolderPrefix([
        ['C:', 'a', 'x'],
        ['C:', 'a', 'y'],
      ]),
    ).toEqual(['C:', 'a']);
    expect(commonFolderPrefix([['a', 'b'], ['a']])).toEqual(['a']);
  });
});

describe('search, filter and counts', () => {
  const docs = [
    doc('/t/电气/配电说明.PDF', 'unclassified'),
    doc('/t/暖通/conflict.pdf', 'conflict'),
    doc('/t/暖通/auto.docx', 'auto_matched'),
    doc('/t/manual.md', 'manual_confirmed'),
  ];
  const names = (list: SourceDocument[]) => list.map((d) => d.file_name);

  it.each<[string, string, Parameters<typeof visibleDocuments>[2], string[]]>([
    ['all', '', 'all', ['配电说明.PDF', 'conflict.pdf', 'auto.docx', 'manual.md']],
    ['"unclassified" shows conflicts too', '', 'unclassified', ['配电说明.PDF', 'conflict.pdf']],
    ['auto', '', 'auto', ['auto.docx']],
    ['manual', '', 'manual', ['manual.md']],
    ['"PDF" finds names ending in .pdf in any case', 'PDF', 'all', ['配电说明.PDF', 'conflict.pdf']],
    ['folder names inside the path match', '暖通', 'all', ['conflict.pdf', 'auto.docx']],
    ['search and filter together', '暖通', 'unclassified', ['conflict.pdf']],
    ['the search is not trimmed', ' pdf', 'all', []],
  ])('%s', (_, q, filter, expected) => {
    expect(names(visibleDocuments(docs, q, filter))).toEqual(expected);
  });

  it('counts over all documents', () => {
    expect(classificationCounts(docs)).toEqual({ total: 4, awaiting: 2, automatic: 1, manual: 1, classified: 2, percent: 50 });
    expect(classificationCounts([])).toMatchObject({ total: 0, percent: 0 });
  });

  it.each<[number, number, number, string]>([
    [199, 200, 100, '#16a34a'],
    [1, 201, 0, '#dc2626'],
    [1, 2, 50, '#ea580c'],
    [51, 100, 51, '#2563eb'],
    [1, 8, 13, '#ea580c'],
  ])('%i of %i is %i%% (%s)', (classified, total, pct, colour) => {
    expect(percentage(classified, total)).toBe(pct);
    expect(folderProgressColor(pct)).toBe(colour);
  });

  it('labels a document chip by status, then by source', () => {
    const d = doc('/x.pdf');
    expect(documentStatusText({ ...d, classification_status: 'conflict', classification_source: 'manual' })).toBe('冲突');
    expect(documentStatusText({ ...d, classification_status: 'unclassified' })).toBe('未分类');
    expect(documentStatusText({ ...d, classification_status: 'auto_matched', classification_source: 'manual' })).toBe('人工');
    expect(documentStatusText({ ...d, classification_status: 'manual_confirmed', classification_source: 'auto' })).toBe('自动');
  });
});

describe('chapter edit check', () => {
  it.each<[string, string, string, string, number, boolean]>([
    ['a valid range', '总则', '2', '4', 10, true],
    ['one page', '总则', '10', '10', 10, true],
    ['a name of blanks only', '   ', '1', '2', 10, false],
    ['an emptied start is no page 0', '总则', '', '2', 10, false],
    ['an emptied end', '总则', '1', ' ', 10, false],
    ['start 0', '总则', '0', '2', 10, false],
    ['start after end', '总则', '5', '4', 10, false],
    ['end beyond the page count', '总则', '1', '11', 10, false],
    ['a fraction', '总则', '1.5', '3', 10, false],
  ])('%s', (_, name, start, end, pages, valid) => {
    expect(chapterEditValid(name, start, end, pages)).toBe(valid);
  });
});
