// Projects and the current project, which is remembered across restarts.
import { signal } from '@preact/signals';
import { invoke, type CallArgs } from '../api/invoke';
import type { Project } from '../api/records';
import { storageGet, storageRemove, storageSet } from '../lib/storage';

export const LAST_PROJECT_KEY = 'quillstone:last-project-id';

const projects = signal<Project[]>([]);
const currentProject = signal<Project | null>(null);
const loading = signal(true);

// Raised whenever another record becomes current. A project's list loads
// take it when they start and drop an answer that arrives under a later one,
// so a late answer is never shown under another project.
let generation = 0;

export function projectGeneration(): number {
  return generation;
}

// One of the current project's list loads: the reply is applied while the
// project it was asked for is still current. A failed load empties its list
// (no rows of the project shown before stay under this one's name) and
// passes the failure on.
export async function loadProjectList<T>(load: () => Promise<T>, apply: (reply: T) => void, clear: () => void): Promise<T> {
  const gen = generation;
  let reply: T;
  try {
    reply = await load();
  } catch (err) {
    if (gen === generation) clear();
    throw err;
  }
  if (gen === generation) apply(reply);
  return reply;
}

function storedProjectId(): number | null {
  const text = storageGet(LAST_PROJECT_KEY);
  if (text === null || text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

function makeCurrent(project: Project | null): void {
  if (currentProject.peek() !== project) generation += 1;
  currentProject.value = project;
  if (project) storageSet(LAST_PROJECT_KEY, String(project.id));
  else storageRemove(LAST_PROJECT_KEY);
}

async function loadProjects(): Promise<void> {
  loading.value = true;
  try {
    const stored = storedProjectId();
    const reply = await invoke('list_projects');
    projects.value = reply;
    makeCurrent(reply.find((p) => p.id === stored) ?? reply[0] ?? null);
  } finally {
    loading.value = false;
  }
}

async function createProject(name: string, description?: string | null, templateId?: number | null): Promise<Project> {
  const args: CallArgs<'create_project'> = { name, templateId: templateId ?? null };
  if (description !== undefined && description !== null) args.description = description;
  const reply = await invoke('create_project', args);
  projects.value = [reply, ...projects.value];
  makeCurrent(reply);
  return reply;
}

async function deleteProject(id: number): Promise<void> {
  await invoke('delete_project', { id });
  const wasCurrent = currentProject.peek()?.id === id;
  projects.value = projects.value.filter((p) => p.id !== id);
  if (wasCurrent) makeCurrent(projects.value[0] ?? null);
}

function selectProject(project: Project | null): void {
  makeCurrent(project);
}

function patchUpdated(reply: Project): Project {
  projects.value = projects.value.map((p) => (p.id === reply.id ? reply : p));
  if (currentProject.peek()?.id === reply.id) makeCurrent(reply);
  return reply;
}

async function updateProject(
  id: number,
  name: string,
  description?: string | null,
  templateId?: number | null,
): Promise<Project> {
  const reply = await invoke('update_project', {
    id,
    name,
    description: description ?? null,
    templateId: templateId ?? null,
  });
  return patchUpdated(reply);
}

async function updateProjectTemplate(id: number, templateId: number | null): Promise<Project> {
  const reply = await invoke('update_project_template', { id, templateId });
  return patchUpdated(reply);
}

export const projectStore = {
  projects,
  currentProject,
  loading,
  loadProjects,
  createProject,
  deleteProject,
  selectProject,
  updateProject,
  updateProjectTemplate,
};
