// The documents of list_document_rows's reply as the records the document
// store keeps, with their file type: the lean reply holds each field's name
// once, so the page parses about half the text of the list of records.
import type { DocumentRows, ProjectDocument, SourceDocument } from '../api/records';
import { fileTypeOf } from './fileType';

export function documentsFromRows(reply: DocumentRows): ProjectDocument[] {
  return reply.rows.map(documentOfRow(reply.columns));
}

type Row = DocumentRows['rows'][number];

function documentOfRow(columns: readonly string[]): (r: Row) => ProjectDocument {
  const at = new Map(columns.map((name, i) => [name, i]));
  const column = (name: keyof SourceDocument): number => {
    const i = at.get(name);
    if (i === undefined) throw new Error(`文档列表缺少字段 ${name}`);
    return i;
  };
  const id = column('id');
  const projectId = column('project_id');
  const filePath = column('file_path');
  const fileName = column('file_name');
  const pageCount = column('page_count');
  const fileSize = column('file_size');
  const md5 = column('md5');
  const importedAt = column('imported_at');
  const documentType = column('document_type');
  const level = column('classification_level');
  const disciplineId = column('discipline_id');
  const subdisciplineId = column('subdiscipline_id');
  const status = column('classification_status');
  const source = column('classification_source');
  const ruleId = column('matched_rule_id');
  type D = ProjectDocument;
  return (r) => {
    const file_name = r[fileName] as string;
    return {
      id: r[id] as number,
      project_id: r[projectId] as number,
      file_path: r[filePath] as string,
      file_name,
      page_count: r[pageCount] as number,
      file_size: r[fileSize] as number,
      md5: r[md5] as string,
      imported_at: r[importedAt] as string,
      document_type: r[documentType] as string,
      classification_level: r[level] as D['classification_level'],
      discipline_id: r[disciplineId] as number | null,
      subdiscipline_id: r[subdisciplineId] as number | null,
      classification_status: r[status] as D['classification_status'],
      classification_source: r[source] as D['classification_source'],
      matched_rule_id: r[ruleId] as number | null,
      file_type: fileTypeOf(file_name),
    };
  };
}

const NEWLINE = 10;
const decoder = new TextDecoder();

// The same records from the reply's JSON text (or its UTF-8 bytes) as the
// backend writes it, a line for the columns, a line for each row and a
// closing one, parsed `perTask` rows a task: each piece of lines is decoded
// and parsed on its own, so that no task parses a long list whole. A text
// not so cut is parsed whole.
export async function documentsFromRowLines(
  reply: string | Uint8Array,
  perTask: number,
  nextTask: () => Promise<void>,
): Promise<ProjectDocument[]> {
  const text = (from: number, to: number): string =>
    typeof reply === 'string' ? reply.slice(from, to) : decoder.decode(reply.subarray(from, to));
  const lineEnd = (from: number): number =>
    typeof reply === 'string' ? reply.indexOf('\n', from) : reply.indexOf(NEWLINE, from);
  const first = lineEnd(0);
  const last = typeof reply === 'string' ? reply.lastIndexOf('\n') : reply.lastIndexOf(NEWLINE);
  if (first < 0 || text(last + 1, reply.length).trim() !== ']}') {
    return documentsFromRows(JSON.parse(text(0, reply.length)) as DocumentRows);
  }
  const head = JSON.parse(text(0, first) + ']}') as DocumentRows;
  const make = documentOfRow(head.columns);
  const out: ProjectDocument[] = [];
  let from = first + 1;
  while (from <= last) {
    await nextTask();
    let to = from;
    for (let n = 0; n < perTask && to <= last; n++) to = lineEnd(to) + 1;
    // The piece's lines `[…]` and `,[…]`, less the comma after the row before.
    const piece = text(from, to - 1).trim();
    if (piece.length > 0) {
      const rows = JSON.parse(`[${piece.startsWith(',') ? piece.slice(1) : piece}]`) as Row[];
      for (const r of rows) out.push(make(r));
    }
    from = to;
  }
  return out;
}
