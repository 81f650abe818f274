// The toolbar's two imports. The import run reports through these hooks: it
// sets importing once the user has chosen what to import, a progress line
// before each file, and clears both when it ends, also on failure.
import type { Project } from '../api/records';

export interface ImportRun {
  setImporting(on: boolean): void;
  setProgress(text: string): void;
}

// Files chosen in a file dialog; filled in with the document import.
export async function importFiles(project: Project, run: ImportRun): Promise<void> {
  void project;
  void run;
}

// Every PDF file below a chosen folder; filled in with the document import.
export async function importFolder(project: Project, run: ImportRun): Promise<void> {
  void project;
  void run;
}
