import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type { Package } from '../api/records';
import { loadProjectList } from './projectStore';

const packages = signal<Package[]>([]);

async function loadPackages(projectId: number): Promise<void> {
  await loadProjectList(
    () => invoke('list_packages', { projectId }),
    (reply) => (packages.value = reply),
    () => (packages.value = []),
  );
}

export const packageStore = { packages, loadPackages };
