import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type { Discipline } from '../api/records';
import { projectGeneration } from './projectStore';

const disciplines = signal<Discipline[]>([]);

async function loadDisciplines(projectId: number): Promise<void> {
  const gen = projectGeneration();
  const reply = await invoke('list_disciplines', { projectId });
  if (gen !== projectGeneration()) return;
  disciplines.value = reply;
}

function getDisciplineById(id: number): Discipline | undefined {
  return disciplines.value.find((d) => d.id === id);
}

export const disciplineStore = { disciplines, loadDisciplines, getDisciplineById };
