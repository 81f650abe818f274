// What the project manager and the new-project button share: the project
// search, the creation flow (with or without a template) and the template
// choice of a new-project form.
import { errorText, showMessage } from '../../api/platform';
import type { Project, Template } from '../../api/records';
import { projectStore } from '../../stores/projectStore';
import { templateStore } from '../../stores/templateStore';

// The projects whose name, description and id, joined by blanks, contain the
// search text (both lower-cased); all of them for a blank search.
export function filterProjects(projects: Project[], search: string): Project[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return projects;
  return projects.filter((p) => `${p.name} ${p.description ?? ''} ${p.id}`.toLowerCase().includes(needle));
}

// A package the template's application could not create is left out and the
// application goes on; the user is told with the backend's text, which
// starts "创建文档包失败: ", or with that prefix before a text of the
// platform (a call that never reached the command).
const PACKAGE_FAILURE = '创建文档包失败: ';
function reportPackageFailure(err: unknown): void {
  const text = errorText(err);
  showMessage(text.startsWith(PACKAGE_FAILURE) ? text : PACKAGE_FAILURE + text, 'error');
}

export interface NewProjectForm {
  name: string;
  description: string;
  templateId: number | null;
}

// Creates the project and makes it current; with a template, applies it and
// binds it, which reloads the workspace with the template's structure.
// `onCreated` runs as soon as the project exists, before the template is
// applied. Fails with the first failure; what was done before stays.
export async function createProjectFromForm(form: NewProjectForm, onCreated?: () => void): Promise<Project> {
  const name = form.name.trim();
  const description = form.description.trim();
  const created = await projectStore.createProject(name, description || null, form.templateId);
  onCreated?.();
  if (form.templateId === null) {
    projectStore.selectProject(created);
    return created;
  }
  await templateStore.applyTemplateToProject(form.templateId, created.id, reportPackageFailure);
  const bound = await projectStore.updateProjectTemplate(created.id, form.templateId);
  projectStore.selectProject(bound);
  return bound;
}

// Applies the project's bound template again and binds it once more, which
// reloads the workspace when the project is current.
export async function reapplyProjectTemplate(project: Project): Promise<void> {
  if (project.template_id === null) return;
  await templateStore.applyTemplateToProject(project.template_id, project.id, reportPackageFailure);
  await projectStore.updateProjectTemplate(project.id, project.template_id);
}

// Loads the templates once and answers the first one's id (none when the list
// is empty or the load fails; that failure is not reported).
export async function firstTemplateId(): Promise<number | null> {
  try {
    await templateStore.loadTemplates();
  } catch {
    return null;
  }
  return templateStore.templates.value[0]?.id ?? null;
}

export function templateLabel(templates: Template[], id: number): string {
  return templates.find((t) => t.id === id)?.name ?? String(id);
}
