// The documents of list_document_rows's reply as the records the document
// store keeps, with their file type. The reply holds each field as one
// array, and the texts that repeat from document to document (the file's
// folder, the import time, the type, the classification's texts) once, with
// an index per document: about a fifth of the text of the list of records.
import type { DocumentColumns, ProjectDocument, RepeatedTexts } from '../api/records';
import { fileTypeOf } from './fileType';

export function documentsFromColumns(reply: DocumentColumns): ProjectDocument[] {
  const make = documentAt(reply);
  const out: ProjectDocument[] = [];
  for (let i = 0; i < reply.count; i++) out.push(make(i));
  return out;
}

type Field = Exclude<keyof DocumentColumns, 'count'>;

// The record of the document at an index of the reply's arrays; a reply
// that lacks a field, or whose arrays are not all of its count, is refused
// instead of read as undefined.
function documentAt(reply: DocumentColumns): (i: number) => ProjectDocument {
  const count = reply.count;
  const list = <T>(name: Field, values: T[] | undefined): T[] => {
    if (!Array.isArray(values) || values.length !== count) throw new Error(`文档列表缺少字段 ${name}`);
    return values;
  };
  const values = <F extends Field>(name: F): DocumentColumns[F] & unknown[] =>
    list(name, reply[name] as unknown[] | undefined) as DocumentColumns[F] & unknown[];
  const repeated = (name: Field): [string[], number[]] => {
    const column = reply[name] as RepeatedTexts | undefined;
    if (!Array.isArray(column?.texts)) throw new Error(`文档列表缺少字段 ${name}`);
    return [column.texts, list(name, column.at)];
  };
  const id = values('id');
  const projectId = values('project_id');
  const [paths, pathAt] = repeated('file_path');
  const fileName = values('file_name');
  const pageCount = values('page_count');
  const fileSize = values('file_size');
  const md5 = values('md5');
  const [importedTexts, importedAt] = repeated('imported_at');
  const [typeTexts, typeAt] = repeated('document_type');
  const [levelTexts, levelAt] = repeated('classification_level');
  const disciplineId = values('discipline_id');
  const subdisciplineId = values('subdiscipline_id');
  const [statusTexts, statusAt] = repeated('classification_status');
  const [sourceTexts, sourceAt] = repeated('classification_source');
  const ruleId = values('matched_rule_id');
  type D = ProjectDocument;
  return (i) => {
    const file_name = fileName[i]!;
    // The folder followed by the name, or (below zero) the whole path.
    const p = pathAt[i]!;
    return {
      id: id[i]!,
      project_id: projectId[i]!,
      file_path: p >= 0 ? paths[p]! + file_name : paths[-1 - p]!,
      file_name,
      page_count: pageCount[i]!,
      file_size: fileSize[i]!,
      md5: md5[i]!,
      imported_at: importedTexts[importedAt[i]!]!,
      document_type: typeTexts[typeAt[i]!]!,
      classification_level: levelTexts[levelAt[i]!] as D['classification_level'],
      discipline_id: disciplineId[i]!,
      subdiscipline_id: subdisciplineId[i]!,
      classification_status: statusTexts[statusAt[i]!] as D['classification_status'],
      classification_source: sourceTexts[sourceAt[i]!] as D['classification_source'],
      matched_rule_id: ruleId[i]!,
      file_type: fileTypeOf(file_name),
    };
  };
}

const NEWLINE = 10;
const decoder = new TextDecoder();

// How much of the reply one task takes on: its fields' lines are parsed in
// pieces of about `bytes` (at least a field each), and the records made
// `rows` a task.
export interface ColumnTasks {
  bytes: number;
  rows: number;
}

// The same records from the reply's JSON text (or its UTF-8 bytes) as the
// backend writes it, a line for the count, a line for each field and a
// closing one, in tasks of `per`'s size, so that no task parses or makes a
// long list whole. A text not so cut is parsed whole.
export async function documentsFromColumnLines(
  reply: string | Uint8Array,
  per: ColumnTasks,
  nextTask: () => Promise<void>,
): Promise<ProjectDocument[]> {
  const text = (from: number, to: number): string =>
    typeof reply === 'string' ? reply.slice(from, to) : decoder.decode(reply.subarray(from, to));
  const lineEnd = (from: number): number =>
    typeof reply === 'string' ? reply.indexOf('\n', from) : reply.indexOf(NEWLINE, from);
  const first = lineEnd(0);
  const last = typeof reply === 'string' ? reply.lastIndexOf('\n') : reply.lastIndexOf(NEWLINE);
  if (first < 0 || text(last + 1, reply.length).trim() !== '}') {
    return documentsFromColumns(JSON.parse(text(0, reply.length)) as DocumentColumns);
  }
  const fields = JSON.parse(text(0, first) + '}') as Record<string, unknown>;
  let from = first + 1;
  while (from <= last) {
    await nextTask();
    let to = from;
    do to = lineEnd(to) + 1;
    while (to <= last && to - from < per.bytes);
    // The lines `,"name":…` of the piece, less the comma before the first.
    const piece = text(from, to - 1).trim();
    Object.assign(fields, JSON.parse(`{${piece.startsWith(',') ? piece.slice(1) : piece}}`));
    from = to;
  }
  const reply_ = fields as unknown as DocumentColumns;
  const make = documentAt(reply_);
  const out: ProjectDocument[] = [];
  for (let i = 0; i < reply_.count;) {
    await nextTask();
    for (const end = Math.min(reply_.count, i + per.rows); i < end; i++) out.push(make(i));
  }
  return out;
}
