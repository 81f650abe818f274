import { invoke } from './api/invoke';

const root = document.getElementById('root');

async function start(): Promise<void> {
  try {
    const projects = await invoke<unknown[]>('list_projects');
    if (root) root.dataset.projects = String(projects.length);
    if (root) root.textContent = `Quillstone — ${projects.length} projects`;
  } catch (err) {
    if (root) root.textContent = `Quillstone — ${String(err)}`;
  }
}

void start();
