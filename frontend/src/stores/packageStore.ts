import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type { Package } from '../api/records';
import { projectGeneration } from './projectStore';

const packages = signal<Package[]>([]);

async function loadPackages(projectId: number): Promise<void> {
  const gen = projectGeneration();
  const reply = await invoke('list_packages', { projectId });
  if (gen !== projectGeneration()) return;
  packages.value = reply;
}

export const packageStore = { packages, loadPackages };
