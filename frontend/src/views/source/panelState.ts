// What the source panel's rows share: the panel's state handed down to them,
// opening a document from a row, and the reload of the computed packages.
import type { Section } from '../../api/records';
import { classificationStore } from '../../stores/classificationStore';
import { documentStore } from '../../stores/documentStore';
import { projectStore } from '../../stores/projectStore';
import { sectionStore } from '../../stores/sectionStore';

// Opens a document as a click on its row does: the chapter selection is
// cleared first. Unsaved chapter drafts of another document are discarded
// only after a yes (without `ask`, they keep the document where it is).
export async function openFromPanel(id: number, ask = true): Promise<void> {
  if (!(await documentStore.mayOpenDocument(id, ask))) return;
  sectionStore.setSelectedSection(null);
  documentStore.openDocument(id, 'manual');
}

// Selects a chapter as a click on its row does, with the same care for the
// drafts of the open document.
export async function selectChapterFromPanel(section: Section, ask = true): Promise<void> {
  if (!(await documentStore.mayOpenDocument(section.source_document_id, ask))) return;
  sectionStore.setSelectedSection(section);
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
