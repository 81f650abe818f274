import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type { Discipline } from '../api/records';
import { loadProjectList } from './projectStore';

const disciplines = signal<Discipline[]>([]);

async function loadDisciplines(projectId: number): Promise<void> {
  await loadProjectList(
    () => invoke('list_disciplines', { projectId }),
    (reply) => (disciplines.value = reply),
    () => (disciplines.value = []),
  );
}

function getDisciplineById(id: number): Discipline | undefined {
  return disciplines.value.find((d) => d.id === id);
}

export const disciplineStore = { disciplines, loadDisciplines, getDisciplineById };
