// Subdisciplines, the computed packages with their cached entries, and the
// classification of documents.
import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type {
  ClassificationLevel,
  ComputedPackage,
  ComputedPackageDocument,
  SourceDocument,
  Subdiscipline,
} from '../api/records';
import { documentStore } from './documentStore';
import { loadProjectList, projectStore } from './projectStore';

const subdisciplines = signal<Subdiscipline[]>([]);
const computedPackages = signal<ComputedPackage[]>([]);
const selectedComputedPackageId = signal<string | null>(null);
const computedPackageItems = signal<Map<string, ComputedPackageDocument[]>>(new Map());

async function loadSubdisciplines(projectId: number): Promise<Subdiscipline[]> {
  return loadProjectList(
    () => invoke('list_subdisciplines', { projectId }),
    (reply) => (subdisciplines.value = reply),
    () => (subdisciplines.value = []),
  );
}

function subdisciplinesForDiscipline(disciplineId: number): Subdiscipline[] {
  return subdisciplines.value.filter((s) => s.discipline_id === disciplineId);
}

async function loadComputedPackages(projectId: number): Promise<ComputedPackage[]> {
  const show = (reply: ComputedPackage[]): void => {
    computedPackages.value = reply;
    const selected = selectedComputedPackageId.peek();
    if (!reply.some((p) => p.id === selected)) selectedComputedPackageId.value = reply[0]?.id ?? null;
  };
  return loadProjectList(
    () => invoke('list_computed_packages', { projectId }),
    show,
    () => show([]),
  );
}

async function loadComputedPackageDocuments(projectId: number, pkg: ComputedPackage): Promise<ComputedPackageDocument[]> {
  const reply = await invoke('list_computed_package_documents', {
    projectId,
    disciplineId: pkg.discipline_id,
    subdisciplineId: pkg.subdiscipline_id ?? null,
  });
  const next = new Map(computedPackageItems.value);
  next.set(pkg.id, reply);
  computedPackageItems.value = next;
  return reply;
}

function getComputedPackageDocuments(id: string): ComputedPackageDocument[] {
  return computedPackageItems.value.get(id) ?? [];
}

function setSelectedComputedPackageId(id: string | null): void {
  selectedComputedPackageId.value = id;
}

async function updateDocumentClassification(
  id: number,
  level: ClassificationLevel,
  disciplineId: number | null,
  subdisciplineId: number | null,
): Promise<SourceDocument> {
  const reply = await invoke('update_document_classification', {
    id,
    classificationLevel: level,
    disciplineId: disciplineId ?? null,
    subdisciplineId: subdisciplineId ?? null,
  });
  documentStore.replaceDocument(reply);
  const project = projectStore.currentProject.peek();
  if (project) {
    const list = await loadComputedPackages(project.id);
    const selected = list.find((p) => p.id === selectedComputedPackageId.peek());
    if (selected) await loadComputedPackageDocuments(project.id, selected);
  }
  return reply;
}

async function resetDocument(id: number): Promise<SourceDocument> {
  const reply = await invoke('reset_document_classification', { id });
  documentStore.replaceDocument(reply);
  const project = projectStore.currentProject.peek();
  if (project) await loadComputedPackages(project.id);
  return reply;
}

export const classificationStore = {
  subdisciplines,
  computedPackages,
  selectedComputedPackageId,
  computedPackageItems,
  loadSubdisciplines,
  subdisciplinesForDiscipline,
  loadComputedPackages,
  loadComputedPackageDocuments,
  getComputedPackageDocuments,
  setSelectedComputedPackageId,
  updateDocumentClassification,
  assignProject: (id: number) => updateDocumentClassification(id, 'project', null, null),
  assignDiscipline: (id: number, disciplineId: number) => updateDocumentClassification(id, 'discipline', disciplineId, null),
  assignSubdiscipline: (id: number, disciplineId: number, subdisciplineId: number) =>
    updateDocumentClassification(id, 'subdiscipline', disciplineId, subdisciplineId),
  resetDocument,
};
