// Unsaved chapter drafts kept in the page's session storage, per project and
// document, as they change, so that they outlive a reload of the page (its
// web process ended) and are offered back when the document is opened
// again. A storage that is missing, full or holds something unreadable
// keeps nothing and gives nothing back; it never stops the panel.
import type { ChapterDraft, DraftSource } from './drafts';
import type { SectionType } from '../api/records';

const PREFIX = 'quillstone.chapterDrafts.';

export const keptDraftsKey = (projectId: number, documentId: number): string => `${PREFIX}${projectId}.${documentId}`;

function session(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.sessionStorage ? window.sessionStorage : null;
  } catch {
    return null;
  }
}

// Keeps the list, or forgets it when it is empty.
export function keepDrafts(projectId: number, documentId: number, drafts: readonly ChapterDraft[]): void {
  const key = keptDraftsKey(projectId, documentId);
  try {
    const s = session();
    if (!s) return;
    if (drafts.length === 0) s.removeItem(key);
    else s.setItem(key, JSON.stringify(drafts));
  } catch {
    /* full or refused: the drafts stay in the panel only */
  }
}

export function forgetDrafts(projectId: number, documentId: number): void {
  keepDrafts(projectId, documentId, []);
}

const SECTION_TYPES: readonly SectionType[] = ['project_level', 'discipline_shared', 'discipline_specific', 'unassigned'];
const SOURCES: readonly DraftSource[] = ['pdf_bookmark', 'manual_bookmark', 'rule_generated'];

function asDraft(v: unknown): ChapterDraft | null {
  if (typeof v !== 'object' || v === null) return null;
  const d = v as Record<string, unknown>;
  const page = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
  if (typeof d.id !== 'string' || typeof d.name !== 'string' || !page(d.start_page) || !page(d.end_page)) return null;
  if (!SECTION_TYPES.includes(d.section_type as SectionType) || !SOURCES.includes(d.source as DraftSource)) return null;
  if (d.source_meta !== null && typeof d.source_meta !== 'string') return null;
  return {
    id: d.id,
    name: d.name,
    start_page: d.start_page,
    end_page: d.end_page,
    section_type: d.section_type as SectionType,
    source: d.source as DraftSource,
    source_meta: d.source_meta,
  };
}

// The drafts kept for the document, or null when none (or nothing readable)
// is kept; an unreadable entry is forgotten.
export function keptDrafts(projectId: number, documentId: number): ChapterDraft[] | null {
  const key = keptDraftsKey(projectId, documentId);
  let text: string | null = null;
  try {
    text = session()?.getItem(key) ?? null;
  } catch {
    return null;
  }
  if (text === null) return null;
  let list: ChapterDraft[] | null = null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (Array.isArray(parsed) && parsed.length > 0) {
      const drafts = parsed.map(asDraft);
      if (drafts.every((d) => d !== null)) list = drafts as ChapterDraft[];
    }
  } catch {
    list = null;
  }
  if (list === null) forgetDrafts(projectId, documentId);
  return list;
}

export const restoreDraftsQuestion = (n: number): string => `该文档有 ${n} 个未保存的章节草稿（页面重新载入前留下），是否恢复？`;
