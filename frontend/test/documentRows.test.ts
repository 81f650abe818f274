// The document list by fields against the list of records, both from the
// real backend (quillstone-headless on a database in a temp folder): the
// store's records made from the fields are exactly the records with their
// file types, odd paths included, and a reply without one of the fields is
// refused instead of read as undefined.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import type { DocumentColumns, SourceDocument } from '../src/api/records';
import { documentsFromColumnLines, documentsFromColumns } from '../src/stores/documentRows';
import { fileTypeOf } from '../src/stores/fileType';
import { replyText } from './support/scriptedInvoke';

const headless = process.env.QS_HEADLESS_BIN ?? fileURLToPath(new URL('../../build/quillstone-headless', import.meta.url));
const home = mkdtempSync(join(tmpdir(), 'qs-rows-'));
afterAll(() => rmSync(home, { recursive: true, force: true }));

// Sends the calls in one run of the backend and answers their replies in
// the calls' order: the backend runs each call as a task of its own, so
// the replies come in the order the tasks end, matched by their ids.
function run(calls: { cmd: string; args: object }[]): unknown[] {
  const input = calls.map((c, i) => JSON.stringify({ id: i, ...c })).join('\n') + '\n';
  const out = spawnSync(headless, [], {
    input,
    encoding: 'utf8',
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share') },
  });
  const replies = new Map(
    out.stdout
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line) as { id: number; ok: unknown })
      .map((r) => [r.id, r.ok]),
  );
  return calls.map((_, i) => replies.get(i));
}

describe('the document list by fields', () => {
  const [project, other] = run([
    { cmd: 'create_project', args: { name: '行表', templateId: null } },
    { cmd: 'create_project', args: { name: '空', templateId: null } },
  ]) as { id: number }[];
  // [path, name]: most in one of two folders; a path whose last part is not
  // the name (and one relinked to such a path below), Windows separators, a
  // folder ending in a Chinese character, a bare name, names with quotes,
  // controls and line breaks.
  const files: [string, string][] = [
    [`${home}/d/招标文件.pdf`, '招标文件.pdf'],
    [`${home}/d/a "quoted" \\ name.DOCX`, 'a "quoted" \\ name.DOCX'],
    [`${home}/e/plan.dwg`, 'plan.dwg'],
    [`${home}/d/无扩展名`, '无扩展名'],
    [`${home}/e/tab\tand\nline.md`, 'tab\tand\nline.md'],
    [`${home}/d/renamed-on-disk.pdf`, '原名.pdf'],
    ['C:\\标书\\第一章.pdf', '第一章.pdf'],
    [`${home}/d/技术标文件.pdf`, '标文件.pdf'],
    ['单独.xlsx', '单独.xlsx'],
    [`${home}/e/x.pdf`, 'x.pdf'],
  ];
  const imported = run(
    files.map(([filePath, fileName], i) => ({
      cmd: 'import_pdf',
      args: { projectId: project!.id, filePath, fileName, pageCount: i, fileSize: 10 * i, md5: `m${i}` },
    })),
  ) as SourceDocument[];
  run([
    { cmd: 'relink_document', args: { id: imported.at(-1)!.id, newFilePath: `${home}/f/elsewhere.pdf` } },
    { cmd: 'update_document_type', args: { id: imported[2]!.id, documentType: 'drawing' } },
  ]);
  const [records, columns, none] = run([
    { cmd: 'list_documents', args: { projectId: project!.id } },
    { cmd: 'list_document_rows', args: { projectId: project!.id } },
    { cmd: 'list_document_rows', args: { projectId: other!.id } },
  ]) as [SourceDocument[], DocumentColumns, DocumentColumns];
  const expected = records.map((d) => ({ ...d, file_type: fileTypeOf(d.file_name) }));

  it('gives the records of the list, in its order, each with its file type', () => {
    expect(records.map((d) => d.file_name).sort()).toEqual(files.map(([, n]) => n).sort());
    expect(records.find((d) => d.id === imported.at(-1)!.id)!.file_path).toBe(`${home}/f/elsewhere.pdf`);
    expect(documentsFromColumns(columns)).toEqual(expected);
    // The folders once each, the odd paths whole.
    expect(columns.file_path.texts).toEqual(expect.arrayContaining([`${home}/d/`, `${home}/e/`, 'C:\\标书\\', '']));
    expect(columns.file_path.texts.filter((t) => t === `${home}/d/`)).toHaveLength(1);
    expect(columns.file_path.at.filter((k) => k < 0)).toHaveLength(3);
    expect(documentsFromColumns(none)).toEqual([]);
  });

  // The reply's text as the backend writes it (each field on a line of its
  // own; the names' own line breaks escaped), as text and as UTF-8 bytes,
  // parsed in pieces of a few bytes and made a few rows a task: the same
  // records, in as many tasks as the pieces and rows ask.
  it.each([
    [1, 1, 15 + 10],
    [200, 3, 5],
    [1e9, 100, 2],
  ])('gives the same records parsed %i bytes and made %i rows a task', async (bytes, rows, atLeast) => {
    const text = replyText(columns);
    expect(text.split('\n')).toHaveLength(15 + 2);
    for (const reply of [text, new TextEncoder().encode(text)]) {
      let tasks = 0;
      const got = await documentsFromColumnLines(reply, { bytes, rows }, async () => void tasks++);
      expect(got).toEqual(expected);
      expect(tasks).toBeGreaterThanOrEqual(atLeast);
      if (bytes === 1) expect(tasks).toBe(15 + Math.ceil(records.length / rows));
      if (bytes === 1e9) expect(tasks).toBe(1 + Math.ceil(records.length / rows));
    }
  });

  it('parses a reply not cut in lines whole, and one of no documents', async () => {
    const next = async (): Promise<void> => {};
    const per = { bytes: 1, rows: 1 };
    expect(await documentsFromColumnLines(JSON.stringify(columns), per, next)).toEqual(expected);
    expect(await documentsFromColumnLines(replyText(none), per, next)).toEqual([]);
  });

  it.each([
    ['md5', (c: DocumentColumns) => ({ ...c, md5: undefined })],
    ['imported_at', (c: DocumentColumns) => ({ ...c, imported_at: { texts: c.imported_at.texts } })],
    ['page_count', (c: DocumentColumns) => ({ ...c, page_count: c.page_count.slice(1) })],
  ])('refuses a reply whose %s is missing or short', (field, cut) => {
    expect(() => documentsFromColumns(cut(columns) as unknown as DocumentColumns)).toThrow(field);
  });
});
