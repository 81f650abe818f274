import { signal } from '@preact/signals';
import { invoke } from '../api/invoke';
import type { Package } from '../api/records';
import { loadProjectList, projectListCall } from './projectStore';

const packages = signal<Package[]>([]);

const askPackages = projectListCall('list_packages', (projectId) => invoke('list_packages', { projectId }));

async function loadPackages(projectId: number): Promise<void> {
  await loadProjectList(
    () => askPackages(projectId),
    (reply) => (packages.value = reply),
    () => (packages.value = []),
  );
}

export const packageStore = { packages, loadPackages };
