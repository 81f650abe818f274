// Opening an entry of a computed package in the preview.
import type { ComputedPackageDocument } from '../../api/records';
import { documentStore } from '../../stores/documentStore';
import { sectionStore } from '../../stores/sectionStore';

// A chapter whose section is listed becomes the selected section (the
// preview shows it at its start page); anything else opens its document.
// Unsaved chapter drafts of another document are discarded only after a yes.
export async function openEntry(entry: ComputedPackageDocument): Promise<void> {
  if (!(await documentStore.mayOpenDocument(entry.source_document_id))) return;
  if (entry.item_type === 'section' && entry.section_id !== null && entry.section_id !== undefined) {
    const section = sectionStore.sections.peek().find((s) => s.id === entry.section_id);
    if (section) {
      sectionStore.setSelectedSection(section);
      return;
    }
  }
  sectionStore.setSelectedSection(null);
  documentStore.openDocument(entry.source_document_id, 'manual');
}
