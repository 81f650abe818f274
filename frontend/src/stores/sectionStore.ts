// The chapters of the current project's documents and the selected chapter.
import { signal } from '@preact/signals';
import { invoke, invokeUnparsed } from '../api/invoke';
import { parseReplyText } from '../api/replyText';
import type { ClassificationLevel, Section, SectionType } from '../api/records';
import type { ChapterDraft } from '../chapters/drafts';
import { afterTimer } from '../lib/nextTask';
import { loadProjectList } from './projectStore';

const sections = signal<Section[]>([]);
const selectedSection = signal<Section | null>(null);

function setSelectedSection(section: Section | null): void {
  selectedSection.value = section;
}

// A long chapter list is decoded and parsed in a task of its own, after the
// one that receives it, and after `after` has settled when it is given (the
// project's document list, which the workspace shows first).
async function loadSectionsByProject(projectId: number, after?: Promise<unknown>): Promise<void> {
  await loadProjectList(
    async () => {
      const reply = await invokeUnparsed('list_sections_by_project', { projectId });
      if (after) await after.catch(() => undefined);
      await afterTimer();
      return parseReplyText(reply) as Section[];
    },
    (reply) => (sections.value = reply),
    () => (sections.value = []),
  );
}

async function updateSection(
  id: number,
  name: string,
  startPage: number,
  endPage: number,
  sectionType: SectionType,
): Promise<void> {
  await invoke('update_section', { id, name, startPage, endPage, sectionType });
  const patch = (s: Section): Section =>
    s.id === id ? { ...s, name, start_page: startPage, end_page: endPage, section_type: sectionType } : s;
  sections.value = sections.value.map(patch);
  const selected = selectedSection.peek();
  if (selected?.id === id) selectedSection.value = patch(selected);
}

function replaceSection(section: Section): void {
  sections.value = sections.value.map((s) => (s.id === section.id ? section : s));
  if (selectedSection.peek()?.id === section.id) selectedSection.value = section;
}

async function deleteSection(id: number): Promise<void> {
  await invoke('delete_section', { id });
  sections.value = sections.value.filter((s) => s.id !== id);
  if (selectedSection.peek()?.id === id) selectedSection.value = null;
}

// Every chapter of the other documents as it was, then the reply, in a
// stable sort by document and start page.
export function mergeSavedSections(current: readonly Section[], sourceDocumentId: number, reply: readonly Section[]): Section[] {
  return [...current.filter((s) => s.source_document_id !== sourceDocumentId), ...reply].sort(
    (a, b) => a.source_document_id - b.source_document_id || a.start_page - b.start_page,
  );
}

async function saveSectionDrafts(
  sourceDocumentId: number,
  drafts: readonly ChapterDraft[],
  mode: 'replace' | 'append',
): Promise<Section[]> {
  const reply = await invoke('save_section_drafts', {
    sourceDocumentId,
    replaceExisting: mode === 'replace',
    drafts: drafts.map((d) => ({
      name: d.name,
      startPage: d.start_page,
      endPage: d.end_page,
      sectionType: d.section_type,
    })),
  });
  sections.value = mergeSavedSections(sections.value, sourceDocumentId, reply);
  selectedSection.value = reply[0] ?? null;
  return reply;
}

async function updateSectionClassification(
  id: number,
  level: ClassificationLevel,
  disciplineId: number | null,
  subdisciplineId: number | null,
): Promise<Section> {
  const reply = await invoke('update_section_classification', {
    id,
    classificationLevel: level,
    disciplineId: disciplineId ?? null,
    subdisciplineId: subdisciplineId ?? null,
  });
  replaceSection(reply);
  return reply;
}

async function resetSectionClassification(id: number): Promise<Section> {
  const reply = await invoke('reset_section_classification', { id });
  replaceSection(reply);
  return reply;
}

export const sectionStore = {
  sections,
  selectedSection,
  setSelectedSection,
  loadSectionsByProject,
  updateSection,
  replaceSection,
  deleteSection,
  saveSectionDrafts,
  updateSectionClassification,
  resetSectionClassification,
};
