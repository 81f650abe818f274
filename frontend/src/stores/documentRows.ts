// The documents of list_document_rows's reply as the records the document
// store keeps, with their file type: the lean reply holds each field's name
// once, so the page parses about half the text of the list of records.
import type { DocumentRows, ProjectDocument, SourceDocument } from '../api/records';
import { fileTypeOf } from './fileType';

export function documentsFromRows(reply: DocumentRows): ProjectDocument[] {
  const at = new Map(reply.columns.map((name, i) => [name, i]));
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
  return reply.rows.map((r) => {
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
  });
}
