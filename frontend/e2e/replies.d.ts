// The reply of each command the browser tests call on the server themselves,
// as the page's stores read it (src/api/records.ts); a command missing here
// answers `any`.
import type {
  ComputedPackage,
  ComputedPackageDocument,
  Discipline,
  Package,
  Project,
  Section,
  SourceDocument,
  Subdiscipline,
  Template,
  TemplateClassificationRule,
  TemplateDiscipline,
} from '../src/api/records';

export interface Replies {
  create_discipline: Discipline;
  create_project: Project;
  create_section: Section;
  create_subdiscipline: Subdiscipline;
  create_template: Template;
  ensure_default_template: Template;
  import_pdf: SourceDocument;
  list_computed_package_documents: ComputedPackageDocument[];
  list_computed_packages: ComputedPackage[];
  list_disciplines: Discipline[];
  list_documents: SourceDocument[];
  list_packages: Package[];
  list_projects: Project[];
  list_sections_by_project: Section[];
  list_subdisciplines: Subdiscipline[];
  list_template_classification_rules: TemplateClassificationRule[];
  list_template_disciplines: TemplateDiscipline[];
  list_templates: Template[];
  update_document_classification: SourceDocument;
  update_project: Project;
  update_section_classification: Section;
}
