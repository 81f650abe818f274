// The labels and colours of a classification, and the object that the badge
// and the drawer act on.
import type { Section } from '../../api/records';
import type { ProjectDocument } from '../../api/records';

export interface StatusLook {
  label: string;
  dot: string;
  pillBackground: string;
  pillText: string;
}

const UNCLASSIFIED_LOOK = { dot: '#f87171', pillBackground: '#fee2e2', pillText: '#991b1b' };

const statusLooks: Record<string, StatusLook> = {
  conflict: { label: '冲突', dot: '#f59e0b', pillBackground: '#fef3c7', pillText: '#92400e' },
  unclassified: { label: '未分类', ...UNCLASSIFIED_LOOK },
  auto_matched: { label: '自动', dot: '#60a5fa', pillBackground: '#dbeafe', pillText: '#1d4ed8' },
  manual_confirmed: { label: '人工', dot: '#34d399', pillBackground: '#dcfce7', pillText: '#166534' },
};

// Any other status text shows as itself, coloured as "unclassified".
export function statusLook(status: string): StatusLook {
  return Object.hasOwn(statusLooks, status) ? statusLooks[status]! : { label: status, ...UNCLASSIFIED_LOOK };
}

const levelLabels: Record<string, string> = {
  project: '项目级',
  discipline: '专业级',
  subdiscipline: '子专业级',
};

export function levelLabel(level: string): string {
  return Object.hasOwn(levelLabels, level) ? levelLabels[level]! : '未分类';
}

export interface ClassifyTarget {
  kind: 'document' | 'section';
  document: ProjectDocument;
  section: Section | null;
  // The record whose classification is shown: the section or the document.
  record: Section | ProjectDocument;
  id: number;
  classification_level: string;
  discipline_id: number | null;
  subdiscipline_id: number | null;
  classification_status: string;
  classification_source: string;
  title: string;
}

// None without a current document or when the store no longer lists it; the
// selected section when it belongs to the current document; else the document.
export function classifyTarget(
  currentDocumentId: number | null,
  documents: readonly ProjectDocument[],
  selectedSection: Section | null,
): ClassifyTarget | null {
  if (currentDocumentId === null) return null;
  const document = documents.find((d) => d.id === currentDocumentId);
  if (!document) return null;
  const section = selectedSection && selectedSection.source_document_id === document.id ? selectedSection : null;
  const record = section ?? document;
  return {
    kind: section ? 'section' : 'document',
    document,
    section,
    record,
    id: record.id,
    classification_level: record.classification_level,
    discipline_id: record.discipline_id,
    subdiscipline_id: record.subdiscipline_id,
    classification_status: record.classification_status,
    classification_source: record.classification_source,
    title: section ? `${document.file_name} · ${section.name}` : document.file_name,
  };
}
