// The lean document list against the list of records, both from the real
// backend (quillstone-headless on a database in a temp folder): the store's
// records made from the rows are the records with their file types, and a
// reply without one of the fields is refused instead of read as undefined.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import type { DocumentRows, SourceDocument } from '../src/api/records';
import { documentsFromRowLines, documentsFromRows } from '../src/stores/documentRows';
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

describe('the lean document list', () => {
  const [project] = run([{ cmd: 'create_project', args: { name: '行表', templateId: null } }]) as { id: number }[];
  const names = ['招标文件.pdf', 'a "quoted" \\ name.DOCX', 'plan.dwg', '无扩展名', 'tab\tand\nline.md'];
  run(
    names.map((fileName, i) => ({
      cmd: 'import_pdf',
      args: {
        projectId: project!.id,
        filePath: `${home}/d/${i}/${fileName}`,
        fileName,
        pageCount: i,
        fileSize: 10 * i,
        md5: `m${i}`,
      },
    })),
  );
  const [records, lean] = run([
    { cmd: 'list_documents', args: { projectId: project!.id } },
    { cmd: 'list_document_rows', args: { projectId: project!.id } },
  ]) as [SourceDocument[], DocumentRows];

  it('gives the records of the list, in its order, each with its file type', () => {
    expect(records.map((d) => d.file_name).sort()).toEqual([...names].sort());
    expect(documentsFromRows(lean)).toEqual(records.map((d) => ({ ...d, file_type: fileTypeOf(d.file_name) })));
  });

  it('reads the fields by their names, in whatever order the columns come', () => {
    const order = lean.columns.map((_, i) => i).reverse();
    const reversed: DocumentRows = {
      columns: order.map((i) => lean.columns[i]!),
      rows: lean.rows.map((r) => order.map((i) => r[i]!)),
    };
    expect(documentsFromRows(reversed)).toEqual(documentsFromRows(lean));
  });

  // The reply's text as the backend writes it (each row on a line of its
  // own; the names' own line breaks escaped), as text and as UTF-8 bytes,
  // parsed a few rows a task: the same records, and never more rows than
  // asked in one task.
  it.each([1, 2, 4, 100])('gives the same records parsed %i rows a task', async (perTask) => {
    const text = replyText(lean);
    expect(text.split('\n')).toHaveLength(lean.rows.length + 2);
    for (const reply of [text, new TextEncoder().encode(text)]) {
      let tasks = 0;
      const got = await documentsFromRowLines(reply, perTask, async () => void tasks++);
      expect(got).toEqual(documentsFromRows(lean));
      expect(tasks).toBe(Math.ceil(lean.rows.length / perTask));
    }
  });

  it('parses a reply not cut in lines whole, and one of no rows', async () => {
    const next = async (): Promise<void> => {};
    expect(await documentsFromRowLines(JSON.stringify(lean), 1, next)).toEqual(documentsFromRows(lean));
    expect(await documentsFromRowLines(replyText({ columns: lean.columns, rows: [] }), 1, next)).toEqual([]);
  });

  it('refuses a reply that lacks a field', () => {
    const at = lean.columns.indexOf('md5');
    const short: DocumentRows = {
      columns: lean.columns.filter((_, i) => i !== at),
      rows: lean.rows.map((r) => r.filter((_, i) => i !== at)),
    };
    expect(() => documentsFromRows(short)).toThrow('md5');
  });
});
