// The contract of every backend command: its argument keys with their
// types and the record it answers, as the backend's command table declares
// them (src/app/command_table.cpp). `invoke` is typed by name from this map;
// test/commandContract.test.ts compares it, name by name and key by key,
// with the declarations `quillstone-headless --contract` prints, and the
// unit tests' scripted client refuses a call outside it.
import type {
  ChapterCut,
  ComputedPackage,
  ComputedPackageDocument,
  Discipline,
  DocumentColumns,
  FileFacts,
  FolderScan,
  ImportPdfInput,
  MessageOptions,
  OpenDialogOptions,
  Package,
  PackageItem,
  PdfFacts,
  PdfFileInfo,
  Project,
  SaveDialogOptions,
  Section,
  SectionDraftInput,
  SkippedLink,
  SourceDocument,
  Subdiscipline,
  Template,
  TemplateClassificationRule,
  TemplateDiscipline,
  TemplateSectionPattern,
  TemplateSubdiscipline,
} from './records';

// The types an argument is declared with; "T?" may be absent or null, "T[]"
// is a list of T.
interface ArgBase {
  i64: number;
  string: string;
  boolean: boolean;
  bytes: Uint8Array;
  ChapterCut: ChapterCut;
  ImportPdfInput: ImportPdfInput;
  SectionDraftInput: SectionDraftInput;
  OpenDialogOptions: OpenDialogOptions;
  SaveDialogOptions: SaveDialogOptions;
  MessageOptions: MessageOptions;
}
type ArgTypeName = keyof ArgBase | `${keyof ArgBase}?` | `${keyof ArgBase}[]`;
type ArgValue<T> = T extends `${infer B extends keyof ArgBase}[]`
  ? readonly ArgBase[B][]
  : T extends `${infer B extends keyof ArgBase}?`
    ? ArgBase[B] | null
    : T extends keyof ArgBase
      ? ArgBase[T]
      : never;

// The records a command answers; "T[]" is a list of them, "T | null" one or
// none, "T | U[] | null" either or none.
interface ReplyBase {
  null: null;
  boolean: boolean;
  string: string;
  bytes: Uint8Array;
  ComputedPackage: ComputedPackage;
  ComputedPackageDocument: ComputedPackageDocument;
  Discipline: Discipline;
  DocumentColumns: DocumentColumns;
  FileFacts: FileFacts;
  FolderScan: FolderScan;
  Package: Package;
  PackageItem: PackageItem;
  PdfFacts: PdfFacts;
  PdfFileInfo: PdfFileInfo;
  Project: Project;
  Section: Section;
  SkippedLink: SkippedLink;
  SourceDocument: SourceDocument;
  Subdiscipline: Subdiscipline;
  Template: Template;
  TemplateClassificationRule: TemplateClassificationRule;
  TemplateDiscipline: TemplateDiscipline;
  TemplateSectionPattern: TemplateSectionPattern;
  TemplateSubdiscipline: TemplateSubdiscipline;
}
type ReplyName =
  keyof ReplyBase | `${keyof ReplyBase}[]` | `${keyof ReplyBase} | null` | `${keyof ReplyBase} | ${keyof ReplyBase}[] | null`;
export type ReplyValue<T> = T extends `${infer A} | ${infer B}`
  ? ReplyValue<A> | ReplyValue<B>
  : T extends `${infer B extends keyof ReplyBase}[]`
    ? ReplyBase[B][]
    : T extends keyof ReplyBase
      ? ReplyBase[T]
      : never;

export interface CommandSpec {
  readonly args: Readonly<Record<string, ArgTypeName>>;
  readonly reply: ReplyName;
}

export const commandContract = {
  list_projects: { args: {}, reply: 'Project[]' },
  create_project: { args: { name: 'string', description: 'string?', templateId: 'i64?' }, reply: 'Project' },
  update_project: { args: { id: 'i64', name: 'string', description: 'string?', templateId: 'i64?' }, reply: 'Project' },
  update_project_template: { args: { id: 'i64', templateId: 'i64?' }, reply: 'Project' },
  delete_project: { args: { id: 'i64' }, reply: 'null' },
  list_disciplines: { args: { projectId: 'i64' }, reply: 'Discipline[]' },
  create_discipline: { args: { projectId: 'i64', name: 'string', exportFolder: 'string?' }, reply: 'Discipline' },
  update_discipline: { args: { id: 'i64', name: 'string?', exportFolder: 'string?', sortOrder: 'i64?' }, reply: 'null' },
  delete_discipline: { args: { id: 'i64' }, reply: 'null' },
  import_pdf: {
    args: { projectId: 'i64', filePath: 'string', fileName: 'string', pageCount: 'i64', fileSize: 'i64', md5: 'string' },
    reply: 'SourceDocument',
  },
  import_pdfs: {
    args: { projectId: 'i64', documents: 'ImportPdfInput[]' },
    reply: 'SourceDocument[]',
  },
  list_documents: { args: { projectId: 'i64' }, reply: 'SourceDocument[]' },
  list_document_rows: { args: { projectId: 'i64' }, reply: 'DocumentColumns' },
  check_duplicate_md5: { args: { projectId: 'i64', md5: 'string', filePath: 'string?' }, reply: 'SourceDocument | null' },
  relink_document: {
    args: { id: 'i64', newFilePath: 'string', fileSize: 'i64?', md5: 'string?', pageCount: 'i64?' },
    reply: 'null',
  },
  update_document_type: { args: { id: 'i64', documentType: 'string' }, reply: 'null' },
  delete_document: { args: { id: 'i64' }, reply: 'null' },
  check_file_exists: { args: { filePath: 'string' }, reply: 'boolean' },
  check_files_exist: { args: { filePaths: 'string[]' }, reply: 'boolean[]' },
  list_pdfs_in_folder: { args: { folderPath: 'string' }, reply: 'FolderScan' },
  save_pdf_bytes: { args: { filePath: 'string', data: 'bytes' }, reply: 'null' },
  copy_document_file: { args: { sourcePath: 'string', targetPath: 'string', checkOnly: 'boolean' }, reply: 'null' },
  check_path_exists: { args: { path: 'string' }, reply: 'boolean' },
  create_directory: { args: { path: 'string' }, reply: 'null' },
  export_zip: { args: { sourceDir: 'string', zipPath: 'string' }, reply: 'SkippedLink[]' },
  list_folder_files: { args: { folderPath: 'string' }, reply: 'string[]' },
  trash_folder_files: { args: { folderPath: 'string', names: 'string[]' }, reply: 'null' },
  read_file_facts: { args: { filePath: 'string', countPages: 'boolean' }, reply: 'FileFacts' },
  inspect_pdf: { args: { filePath: 'string' }, reply: 'PdfFacts' },
  extract_pdf_pages: { args: { sourcePath: 'string', startPage: 'i64', endPage: 'i64', targetPath: 'string' }, reply: 'null' },
  extract_pdf_chapters: { args: { sourcePath: 'string', chapters: 'ChapterCut[]' }, reply: 'null' },
  create_template: { args: { name: 'string', description: 'string?' }, reply: 'Template' },
  list_templates: { args: {}, reply: 'Template[]' },
  delete_template: { args: { id: 'i64' }, reply: 'null' },
  add_template_discipline: { args: { templateId: 'i64', name: 'string', exportFolder: 'string?' }, reply: 'TemplateDiscipline' },
  update_template_discipline: { args: { id: 'i64', name: 'string', exportFolder: 'string?' }, reply: 'TemplateDiscipline' },
  delete_template_discipline: { args: { id: 'i64' }, reply: 'null' },
  list_template_disciplines: { args: { templateId: 'i64' }, reply: 'TemplateDiscipline[]' },
  add_template_subdiscipline: { args: { templateDisciplineId: 'i64', name: 'string' }, reply: 'TemplateSubdiscipline' },
  list_template_subdisciplines: { args: { templateDisciplineId: 'i64' }, reply: 'TemplateSubdiscipline[]' },
  update_template_subdiscipline: { args: { id: 'i64', name: 'string' }, reply: 'TemplateSubdiscipline' },
  delete_template_subdiscipline: { args: { id: 'i64' }, reply: 'null' },
  add_template_section_pattern: {
    args: { templateId: 'i64', nameKeyword: 'string', sectionType: 'string' },
    reply: 'TemplateSectionPattern',
  },
  list_template_section_patterns: { args: { templateId: 'i64' }, reply: 'TemplateSectionPattern[]' },
  add_template_classification_rule: {
    args: {
      templateId: 'i64',
      name: 'string',
      enabled: 'i64?',
      priority: 'i64?',
      matchScope: 'string',
      matchType: 'string',
      keywords: 'string',
      targetLevel: 'string',
      targetTemplateDisciplineId: 'i64?',
      targetTemplateSubdisciplineId: 'i64?',
    },
    reply: 'TemplateClassificationRule',
  },
  list_template_classification_rules: { args: { templateId: 'i64' }, reply: 'TemplateClassificationRule[]' },
  ensure_default_template: { args: {}, reply: 'Template' },
  seed_data_center_template: { args: { templateId: 'i64' }, reply: 'null' },
  delete_template_legacy_groups: { args: { templateId: 'i64' }, reply: 'null' },
  list_sections_by_document: { args: { sourceDocumentId: 'i64' }, reply: 'Section[]' },
  list_sections_by_project: { args: { projectId: 'i64' }, reply: 'Section[]' },
  create_section: {
    args: { sourceDocumentId: 'i64', name: 'string', startPage: 'i64', endPage: 'i64', sectionType: 'string' },
    reply: 'Section',
  },
  update_section: { args: { id: 'i64', name: 'string', startPage: 'i64', endPage: 'i64', sectionType: 'string' }, reply: 'null' },
  delete_section: { args: { id: 'i64' }, reply: 'null' },
  save_section_drafts: {
    args: { sourceDocumentId: 'i64', replaceExisting: 'boolean', drafts: 'SectionDraftInput[]' },
    reply: 'Section[]',
  },
  update_section_classification: {
    args: { id: 'i64', classificationLevel: 'string', disciplineId: 'i64?', subdisciplineId: 'i64?' },
    reply: 'Section',
  },
  reset_section_classification: { args: { id: 'i64' }, reply: 'Section' },
  list_subdisciplines: { args: { projectId: 'i64' }, reply: 'Subdiscipline[]' },
  create_subdiscipline: { args: { disciplineId: 'i64', name: 'string' }, reply: 'Subdiscipline' },
  update_document_classification: {
    args: { id: 'i64', classificationLevel: 'string', disciplineId: 'i64?', subdisciplineId: 'i64?' },
    reply: 'SourceDocument',
  },
  reset_document_classification: { args: { id: 'i64' }, reply: 'SourceDocument' },
  run_project_classification: { args: { templateId: 'i64', projectId: 'i64' }, reply: 'SourceDocument[]' },
  list_computed_packages: { args: { projectId: 'i64' }, reply: 'ComputedPackage[]' },
  list_computed_package_documents: {
    args: { projectId: 'i64', disciplineId: 'i64', subdisciplineId: 'i64?' },
    reply: 'ComputedPackageDocument[]',
  },
  list_packages: { args: { projectId: 'i64' }, reply: 'Package[]' },
  create_package: { args: { projectId: 'i64', disciplineId: 'i64', name: 'string' }, reply: 'Package' },
  update_package_status: { args: { id: 'i64', status: 'string' }, reply: 'null' },
  delete_package: { args: { id: 'i64' }, reply: 'null' },
  list_package_items: { args: { packageId: 'i64' }, reply: 'PackageItem[]' },
  add_package_item: {
    args: { packageId: 'i64', itemType: 'string', sectionId: 'i64?', sourceDocumentId: 'i64?' },
    reply: 'PackageItem',
  },
  set_package_items: { args: { packageId: 'i64', sectionIds: 'i64[]' }, reply: 'null' },
  remove_package_item: { args: { id: 'i64' }, reply: 'null' },
} as const satisfies Record<string, CommandSpec>;

type Flat<T> = { [K in keyof T]: T[K] };
// The argument object of a declaration: its "T?" keys may be left out.
export type ArgsOf<A> = Flat<
  { -readonly [K in keyof A as A[K] extends `${string}?` ? never : K]: ArgValue<A[K]> } & {
    -readonly [K in keyof A as A[K] extends `${string}?` ? K : never]?: ArgValue<A[K]>;
  }
>;

type Contract = typeof commandContract;
// Each command's argument object and reply, by name.
export type Commands = {
  [N in keyof Contract]: { args: ArgsOf<Contract[N]['args']>; reply: ReplyValue<Contract[N]['reply']> };
};
export type CommandName = keyof Commands;
