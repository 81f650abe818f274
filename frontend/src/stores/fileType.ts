import type { FileType, ProjectDocument } from '../api/records';

export const fileTypeLabels: Record<FileType, string> = {
  pdf: 'PDF',
  word: 'Word',
  excel: 'Excel',
  ppt: 'PPT',
  dwg: 'DWG',
  markdown: 'MD',
  other: '文件',
};

const byExtension: Record<string, FileType> = {
  pdf: 'pdf',
  doc: 'word',
  docx: 'word',
  xls: 'excel',
  xlsx: 'excel',
  csv: 'excel',
  ppt: 'ppt',
  pptx: 'ppt',
  dwg: 'dwg',
  md: 'markdown',
  markdown: 'markdown',
};

export function fileTypeOf(fileName: string): FileType {
  const dot = fileName.lastIndexOf('.');
  const ext = (dot < 0 ? fileName : fileName.slice(dot + 1)).toLowerCase();
  return Object.hasOwn(byExtension, ext) ? byExtension[ext]! : 'other';
}

// The attached type when there is one, else the one of the file name.
export function documentFileType(doc: Pick<ProjectDocument, 'file_name' | 'file_type'>): FileType {
  return doc.file_type ?? fileTypeOf(doc.file_name);
}
