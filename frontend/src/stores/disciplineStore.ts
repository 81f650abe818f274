import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type { Discipline } from '../api/records';
import { loadProjectList, projectListCall } from './projectStore';

const disciplines = signal<Discipline[]>([]);

const askDisciplines = projectListCall('list_disciplines', (projectId) => invoke('list_disciplines', { projectId }));

async function loadDisciplines(projectId: number): Promise<void> {
  await loadProjectList(
    () => askDisciplines(projectId),
    (reply) => (disciplines.value = reply),
    () => (disciplines.value = []),
  );
}

function getDisciplineById(id: number): Discipline | undefined {
  return disciplines.value.find((d) => d.id === id);
}

export const disciplineStore = { disciplines, loadDisciplines, getDisciplineById };
