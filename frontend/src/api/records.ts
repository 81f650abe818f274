// Records as the backend answers them (snake_case keys).

export interface Project {
  id: number;
  name: string;
  description: string | null;
  created_at: string;
  updated_at: string;
  template_id: number | null;
}

export interface Discipline {
  id: number;
  project_id: number;
  name: string;
  export_folder: string | null;
  sort_order: number;
}

export type ClassificationLevel = 'project' | 'discipline' | 'subdiscipline' | 'unclassified';
export type ClassificationStatus = 'auto_matched' | 'manual_confirmed' | 'unclassified' | 'conflict';
export type ClassificationSource = 'auto' | 'manual';
export type SectionType = 'project_level' | 'discipline_shared' | 'discipline_specific' | 'unassigned';

export interface SourceDocument {
  id: number;
  project_id: number;
  file_path: string;
  file_name: string;
  page_count: number;
  file_size: number;
  md5: string;
  imported_at: string;
  document_type: string;
  classification_level: ClassificationLevel;
  discipline_id: number | null;
  subdiscipline_id: number | null;
  classification_status: ClassificationStatus;
  classification_source: ClassificationSource;
  matched_rule_id: number | null;
}

// Texts that repeat from row to row: the distinct ones once, and each
// row's index into them.
export interface RepeatedTexts {
  texts: string[];
  at: number[];
}

// The documents as list_document_rows answers them: each field as one array
// of the documents' values, in the list's order; the texts that repeat once.
// file_path's texts are folders: an index k >= 0 stands for the folder
// texts[k] followed by the file's name, and -1 - k for the whole path
// texts[k].
export interface DocumentColumns {
  count: number;
  id: number[];
  project_id: number[];
  file_path: RepeatedTexts;
  file_name: string[];
  page_count: number[];
  file_size: number[];
  md5: string[];
  imported_at: RepeatedTexts;
  document_type: RepeatedTexts;
  classification_level: RepeatedTexts;
  discipline_id: (number | null)[];
  subdiscipline_id: (number | null)[];
  classification_status: RepeatedTexts;
  classification_source: RepeatedTexts;
  matched_rule_id: (number | null)[];
}

export type FileType = 'pdf' | 'word' | 'excel' | 'ppt' | 'dwg' | 'markdown' | 'other';

// A document as the document store keeps it: with its file type, except for
// records put in by replaceDocument.
export interface ProjectDocument extends SourceDocument {
  file_type?: FileType;
}

export interface Section {
  id: number;
  source_document_id: number;
  name: string;
  start_page: number;
  end_page: number;
  section_type: SectionType;
  classification_level: ClassificationLevel;
  discipline_id: number | null;
  subdiscipline_id: number | null;
  classification_status: ClassificationStatus;
  classification_source: ClassificationSource;
}

// One file recorded by import_pdfs: the keys of import_pdf's single file.
export interface ImportPdfInput {
  filePath: string;
  fileName: string;
  pageCount: number;
  fileSize: number;
  md5: string;
}

export interface SectionDraftInput {
  name: string;
  startPage: number;
  endPage: number;
  sectionType: SectionType;
}

// One chapter of a source to be cut (extract_pdf_chapters): its pages start
// to end (1-based, inclusive) and the file they go to.
export interface ChapterCut {
  startPage: number;
  endPage: number;
  targetPath: string;
}

export interface Subdiscipline {
  id: number;
  discipline_id: number;
  name: string;
  sort_order: number;
}

export interface ComputedPackage {
  id: string;
  kind: 'discipline' | 'subdiscipline';
  discipline_id: number;
  subdiscipline_id: number | null;
  label: string;
  document_count: number;
}

export interface ComputedPackageDocument {
  item_type: 'section' | 'document';
  source_document_id: number;
  section_id: number | null;
  display_name: string;
  export_file_name: string;
  source_file_name: string;
  file_path: string;
  source_kind: 'project' | 'discipline' | 'subdiscipline';
  discipline_id: number | null;
  subdiscipline_id: number | null;
  start_page: number | null;
  end_page: number | null;
}

export interface Package {
  id: number;
  project_id: number;
  discipline_id: number;
  name: string;
  status: 'draft' | 'exported';
  created_at: string;
  updated_at: string;
}

export interface PackageItem {
  id: number;
  package_id: number;
  item_type: 'section' | 'document';
  section_id: number | null;
  source_document_id: number | null;
  sort_order: number;
}

export interface Template {
  id: number;
  name: string;
  description: string | null;
  created_at: string;
}

export interface TemplateDiscipline {
  id: number;
  template_id: number;
  name: string;
  export_folder: string | null;
  sort_order: number;
}

export interface TemplateSubdiscipline {
  id: number;
  template_discipline_id: number;
  name: string;
  sort_order: number;
}

export interface TemplateSectionPattern {
  id: number;
  template_id: number;
  name_keyword: string;
  section_type: 'project_level' | 'discipline_shared' | 'discipline_specific';
}

export interface TemplateClassificationRule {
  id: number;
  template_id: number;
  name: string;
  enabled: number;
  priority: number;
  match_scope: 'file_name' | 'relative_path';
  match_type: 'contains' | 'starts_with' | 'equals';
  keywords: string;
  target_level: 'project' | 'discipline' | 'subdiscipline';
  target_template_discipline_id: number | null;
  target_template_subdiscipline_id: number | null;
}

// What the backend reads of a file at import (read_file_facts): its size and
// MD5 digest, and for a PDF its page count and whether it is encrypted and
// needs a user password to be opened.
export interface FileFacts {
  file_size: number;
  md5: string;
  page_count: number | null;
  encrypted: boolean;
  needs_password: boolean;
}

// One PDF file found below a folder (list_pdfs_in_folder): `path` in its
// carried form (api/paths.ts), `name` and `relative_path` as shown.
export interface PdfFileInfo {
  path: string;
  name: string;
  relative_path: string;
  size: number;
}

// A link a folder walk passed over (list_pdfs_in_folder, export_zip): its
// path below the folder as shown, and why: it leads back into the walk or
// loops, its target is missing, or its target lies outside what may be read.
export interface SkippedLink {
  relative_path: string;
  reason: 'loop' | 'dangling' | 'outside';
}

// What list_pdfs_in_folder found: the PDF files, and the links it passed over.
export interface FolderScan {
  files: PdfFileInfo[];
  skipped: SkippedLink[];
}

// The structure of a PDF file as the backend reads it (inspect_pdf).
export interface PdfFacts {
  page_count: number;
  encrypted: boolean;
  needs_password: boolean;
}

// The options of the dialog plugin's calls (plugin:dialog|open, save,
// message), which the window hands to its file choosers and message boxes.
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

// A confirmation (OK/Cancel) answers true only on OK; the other kinds show a
// message and answer true.
export interface MessageOptions {
  kind: 'info' | 'warning' | 'error' | 'confirm';
  title?: string;
}
