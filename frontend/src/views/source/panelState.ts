// What the source panel's rows share: the panel's state handed down to them,
// opening a document from a row, and the reload of the computed packages.
import type { Section } from '../../api/records';
import { classificationStore } from '../../stores/classificationStore';
import { documentStore } from '../../stores/documentStore';
import { projectStore } from '../../stores/projectStore';
import { sectionStore } from '../../stores/sectionStore';

// Opens a document as a click on its row does: the chapter selection is
// cleared first.
export function openFromPanel(id: number): void {
  sectionStore.setSelectedSection(null);
  documentStore.openDocument(id, 'manual');
}

export function reloadComputedPackages(): Promise<unknown> {
  const project = projectStore.currentProject.peek();
  return project ? classificationStore.loadComputedPackages(project.id) : Promise.resolve();
}

export interface PanelState {
  expanded: Set<number>;
  toggle: (id: number) => void;
  quickId: number | null;
  setQuickId: (id: number | null) => void;
  quickBusy: boolean;
  assign: (docId: number, disciplineId: number | null) => void;
  sectionsByDoc: Map<number, Section[]>;
  onEditSection: (s: Section) => void;
}
