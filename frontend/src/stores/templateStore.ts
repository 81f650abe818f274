// Templates and the caches of their disciplines, subdisciplines, chapter
// patterns and classification rules.
import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type {
  Discipline,
  Template,
  TemplateClassificationRule,
  TemplateDiscipline,
  TemplateSectionPattern,
  TemplateSubdiscipline,
} from '../api/records';

const templates = signal<Template[]>([]);
const templateDisciplines = signal<Map<number, TemplateDiscipline[]>>(new Map());
const templateSubdisciplines = signal<Map<number, TemplateSubdiscipline[]>>(new Map());
const templatePatterns = signal<Map<number, TemplateSectionPattern[]>>(new Map());
const templateClassificationRules = signal<Map<number, TemplateClassificationRule[]>>(new Map());

let defaultTemplateRequest: Promise<Template> | null = null;

const emptyToNull = (v: string | null | undefined): string | null => (v ? v : null);

function setEntry<K, V>(map: { value: Map<K, V[]> }, key: K, list: V[]): void {
  const next = new Map(map.value);
  next.set(key, list);
  map.value = next;
}

function appendEntry<K, V>(map: { value: Map<K, V[]> }, key: K, item: V): void {
  setEntry(map, key, [...(map.value.get(key) ?? []), item]);
}

function replaceInEntry<K, V extends { id: number }>(map: { value: Map<K, V[]> }, key: K, item: V): void {
  const list = map.value.get(key);
  if (!list) return;
  setEntry(
    map,
    key,
    list.map((x) => (x.id === item.id ? item : x)),
  );
}

async function loadTemplates(): Promise<void> {
  await invoke('ensure_default_template');
  templates.value = await invoke('list_templates');
}

function ensureDefaultTemplate(): Promise<Template> {
  if (defaultTemplateRequest) return defaultTemplateRequest;
  const request = invoke('ensure_default_template').then((reply) => {
    const list = templates.value;
    if (list.some((t) => t.id === reply.id)) {
      templates.value = list.map((t) => (t.id === reply.id ? reply : t));
    } else {
      templates.value = [...list, reply].sort((a, b) => b.id - a.id);
    }
    return reply;
  });
  defaultTemplateRequest = request;
  const clear = (): void => {
    if (defaultTemplateRequest === request) defaultTemplateRequest = null;
  };
  request.then(clear, clear);
  return request;
}

async function createTemplate(name: string, description?: string | null): Promise<Template> {
  const reply = await invoke('create_template', { name, description: emptyToNull(description) });
  templates.value = [...templates.value, reply];
  return reply;
}

async function deleteTemplate(id: number): Promise<void> {
  await invoke('delete_template', { id });
  templates.value = templates.value.filter((t) => t.id !== id);
  const disciplines = templateDisciplines.value.get(id) ?? [];
  const drop = <K, V>(map: { value: Map<K, V> }, keys: K[]): void => {
    const next = new Map(map.value);
    for (const k of keys) next.delete(k);
    map.value = next;
  };
  drop(templateDisciplines, [id]);
  drop(templatePatterns, [id]);
  drop(templateClassificationRules, [id]);
  drop(
    templateSubdisciplines,
    disciplines.map((d) => d.id),
  );
}

async function loadTemplateDisciplines(templateId: number): Promise<TemplateDiscipline[]> {
  const reply = await invoke('list_template_disciplines', { templateId });
  setEntry(templateDisciplines, templateId, reply);
  return reply;
}

async function addTemplateDiscipline(
  templateId: number,
  name: string,
  exportFolder?: string | null,
): Promise<TemplateDiscipline> {
  const reply = await invoke('add_template_discipline', {
    templateId,
    name,
    exportFolder: emptyToNull(exportFolder),
  });
  appendEntry(templateDisciplines, templateId, reply);
  return reply;
}

async function updateTemplateDiscipline(id: number, name: string, exportFolder?: string | null): Promise<TemplateDiscipline> {
  const reply = await invoke('update_template_discipline', {
    id,
    name,
    exportFolder: emptyToNull(exportFolder),
  });
  replaceInEntry(templateDisciplines, reply.template_id, reply);
  return reply;
}

async function deleteTemplateDiscipline(id: number): Promise<void> {
  await invoke('delete_template_discipline', { id });
  const next = new Map<number, TemplateDiscipline[]>();
  for (const [k, list] of templateDisciplines.value) {
    next.set(k, list.some((d) => d.id === id) ? list.filter((d) => d.id !== id) : list);
  }
  templateDisciplines.value = next;
  const subs = new Map(templateSubdisciplines.value);
  subs.delete(id);
  templateSubdisciplines.value = subs;
}

async function loadTemplateSubdisciplines(templateDisciplineId: number): Promise<TemplateSubdiscipline[]> {
  const reply = await invoke('list_template_subdisciplines', { templateDisciplineId });
  setEntry(templateSubdisciplines, templateDisciplineId, reply);
  return reply;
}

async function addTemplateSubdiscipline(templateDisciplineId: number, name: string): Promise<TemplateSubdiscipline> {
  const reply = await invoke('add_template_subdiscipline', { templateDisciplineId, name });
  appendEntry(templateSubdisciplines, templateDisciplineId, reply);
  return reply;
}

async function updateTemplateSubdiscipline(id: number, name: string): Promise<TemplateSubdiscipline> {
  const reply = await invoke('update_template_subdiscipline', { id, name });
  replaceInEntry(templateSubdisciplines, reply.template_discipline_id, reply);
  return reply;
}

async function deleteTemplateSubdiscipline(id: number, templateDisciplineId?: number | null): Promise<void> {
  await invoke('delete_template_subdiscipline', { id });
  if (templateDisciplineId === undefined || templateDisciplineId === null) return;
  const list = templateSubdisciplines.value.get(templateDisciplineId);
  if (list)
    setEntry(
      templateSubdisciplines,
      templateDisciplineId,
      list.filter((s) => s.id !== id),
    );
}

async function loadTemplatePatterns(templateId: number): Promise<TemplateSectionPattern[]> {
  const reply = await invoke('list_template_section_patterns', { templateId });
  setEntry(templatePatterns, templateId, reply);
  return reply;
}

async function addTemplatePattern(
  templateId: number,
  nameKeyword: string,
  sectionType: TemplateSectionPattern['section_type'],
): Promise<TemplateSectionPattern> {
  const reply = await invoke('add_template_section_pattern', { templateId, nameKeyword, sectionType });
  appendEntry(templatePatterns, templateId, reply);
  return reply;
}

async function loadTemplateClassificationRules(templateId: number): Promise<TemplateClassificationRule[]> {
  const reply = await invoke('list_template_classification_rules', { templateId });
  setEntry(templateClassificationRules, templateId, reply);
  return reply;
}

export interface NewClassificationRule {
  name: string;
  enabled?: number;
  priority?: number;
  matchScope: TemplateClassificationRule['match_scope'];
  matchType: TemplateClassificationRule['match_type'];
  keywords: string;
  targetLevel: TemplateClassificationRule['target_level'];
  targetTemplateDisciplineId?: number | null;
  targetTemplateSubdisciplineId?: number | null;
}

async function addTemplateClassificationRule(
  templateId: number,
  rule: NewClassificationRule,
): Promise<TemplateClassificationRule> {
  const reply = await invoke('add_template_classification_rule', {
    templateId,
    name: rule.name,
    enabled: rule.enabled ?? 1,
    priority: rule.priority ?? 50,
    matchScope: rule.matchScope,
    matchType: rule.matchType,
    keywords: rule.keywords,
    targetLevel: rule.targetLevel,
    targetTemplateDisciplineId: rule.targetTemplateDisciplineId ?? null,
    targetTemplateSubdisciplineId: rule.targetTemplateSubdisciplineId ?? null,
  });
  const list = [...(templateClassificationRules.value.get(templateId) ?? []), reply].sort(
    (a, b) => b.priority - a.priority || a.id - b.id,
  );
  setEntry(templateClassificationRules, templateId, list);
  return reply;
}

async function seedDataCenterTemplate(templateId: number): Promise<void> {
  await invoke('seed_data_center_template', { templateId });
  await Promise.all([loadTemplateDisciplines(templateId), loadTemplateClassificationRules(templateId)]);
}

// Gives a project the structure of a template: the template's disciplines
// that the project lacks (matched by lower-cased name), one manual package per
// discipline that has none, the missing subdisciplines, and the chapter type
// of each pattern for the project's unassigned chapters whose names contain
// its keyword. Every step skips what exists, so running it again adds only
// what is still missing. A package that cannot be created is handed to
// `onPackageFailure` and the structure goes on; any other failure ends the
// run. The project's store lists are left alone; the caller makes the
// project current again to reload them.
async function applyTemplateToProject(
  templateId: number,
  projectId: number,
  onPackageFailure: (err: unknown) => void = () => {},
): Promise<void> {
  const [templateDisciplineList, patterns, disciplines, subdisciplines, packages] = await Promise.all([
    loadTemplateDisciplines(templateId),
    loadTemplatePatterns(templateId),
    invoke('list_disciplines', { projectId }),
    invoke('list_subdisciplines', { projectId }),
    invoke('list_packages', { projectId }),
  ]);

  const lower = (name: string): string => name.toLowerCase();
  const disciplineByName = new Map<string, Discipline>();
  for (const d of disciplines) disciplineByName.set(lower(d.name), d);
  const subKey = (disciplineId: number, name: string): string => `${disciplineId}\u0000${lower(name)}`;
  const subdisciplineKeys = new Set(subdisciplines.map((s) => subKey(s.discipline_id, s.name)));
  const withPackage = new Set(packages.map((p) => p.discipline_id));

  for (const td of templateDisciplineList) {
    let discipline = disciplineByName.get(lower(td.name));
    if (!discipline) {
      discipline = await invoke('create_discipline', {
        projectId,
        name: td.name,
        exportFolder: td.export_folder ?? null,
      });
      disciplineByName.set(lower(td.name), discipline);
    }
    if (!withPackage.has(discipline.id)) {
      try {
        await invoke('create_package', { projectId, disciplineId: discipline.id, name: `${td.name}文档包` });
        withPackage.add(discipline.id);
      } catch (err) {
        onPackageFailure(err);
      }
    }
    const subs = await loadTemplateSubdisciplines(td.id);
    for (const sub of subs) {
      if (subdisciplineKeys.has(subKey(discipline.id, sub.name))) continue;
      const created = await invoke('create_subdiscipline', { disciplineId: discipline.id, name: sub.name });
      subdisciplineKeys.add(subKey(created.discipline_id, created.name));
    }
  }

  const sections = await invoke('list_sections_by_project', { projectId });
  const types = new Map(sections.map((s) => [s.id, s.section_type] as const));
  for (const pattern of patterns) {
    for (const section of sections) {
      if (types.get(section.id) !== 'unassigned' || !section.name.includes(pattern.name_keyword)) continue;
      await invoke('update_section', {
        id: section.id,
        name: section.name,
        startPage: section.start_page,
        endPage: section.end_page,
        sectionType: pattern.section_type,
      });
      types.set(section.id, pattern.section_type);
    }
  }
}

export const templateStore = {
  templates,
  templateDisciplines,
  templateSubdisciplines,
  templatePatterns,
  templateClassificationRules,
  loadTemplates,
  ensureDefaultTemplate,
  createTemplate,
  deleteTemplate,
  loadTemplateDisciplines,
  addTemplateDiscipline,
  updateTemplateDiscipline,
  deleteTemplateDiscipline,
  loadTemplateSubdisciplines,
  addTemplateSubdiscipline,
  updateTemplateSubdiscipline,
  deleteTemplateSubdiscipline,
  loadTemplatePatterns,
  addTemplatePattern,
  loadTemplateClassificationRules,
  addTemplateClassificationRule,
  seedDataCenterTemplate,
  applyTemplateToProject,
};
