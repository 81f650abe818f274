// The source panel: the current project's documents, searched and filtered,
// the queue of documents awaiting classification and the folder tree with
// each document's chapters; the file check, chapter edit and the Ctrl+F
// search. The rows, the folders and quick classification have files of
// their own.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ProjectDocument, Section } from '../../api/records';
import { classificationStore } from '../../stores/classificationStore';
import { documentStore } from '../../stores/documentStore';
import { projectStore } from '../../stores/projectStore';
import { sectionStore } from '../../stores/sectionStore';
import { useDrawnInTurn } from '../../lib/drawnInTurn';
import { AppIcon } from '../AppIcon';
import { ChapterEditDialog } from './ChapterEditDialog';
import { ClassificationQueue } from './ClassificationQueue';
import { FolderView } from './FolderView';
import { DocumentRow } from './DocumentRow';
import { openFromPanel, type PanelState } from './panelState';
import { DragPill } from './rowPress';
import {
  classificationCounts,
  folderTreeRows,
  isAwaiting,
  visibleDocuments,
  type StatusFilter,
  type TreeRow,
} from './sourceTree';
import { WindowedRows, type Reveal } from './WindowedRows';
import './sourcePanel.css';

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

function isTextField(el: Element | null): boolean {
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type));
}

const FILTERS: { key: StatusFilter; label: string; icon: string }[] = [
  { key: 'all', label: '全部 ', icon: 'list' },
  { key: 'unclassified', label: '未分类 ', icon: 'warning' },
  { key: 'auto', label: '自动 ', icon: 'lightning' },
  { key: 'manual', label: '人工 ', icon: 'edit' },
];

type Row = TreeRow<ProjectDocument>;

const chapterCount = (r: Extract<Row, { kind: 'document' }>, state: PanelState): number =>
  state.sectionsByDoc.get(r.doc.id)?.length ?? 0;

// Rows drawn alike: folder heads, closed documents, and open documents by
// their number of chapters.
function rowSizeClass(r: Row, state: PanelState): string {
  if (r.kind === 'folder') return 'folder';
  return state.expanded.has(r.doc.id) ? `open-${chapterCount(r, state)}` : 'document';
}

export function SourcePanel() {
  const project = projectStore.currentProject.value;
  const docs = documentStore.documents.value;
  const sections = sectionStore.sections.value;
  const selectedSection = sectionStore.selectedSection.value;

  const [expanded, setExpanded] = useState<Set<number>>(() => new Set());
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [quickId, setQuickId] = useState<number | null>(null);
  const [quickBusy, setQuickBusy] = useState(false);
  const [editing, setEditing] = useState<Section | null>(null);
  const [reveal, setReveal] = useState<Reveal | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  // The head first, then the search and filters, then the list.
  const partsDrawn = useDrawnInTurn(2);
  const firstProject = useRef(true);

  // Another project: collapse everything and close the chapter edit.
  useEffect(() => {
    if (firstProject.current) {
      firstProject.current = false;
      return;
    }
    setExpanded(new Set());
    setEditing(null);
  }, [project?.id]);

  // A chapter selected anywhere expands its document and is brought into
  // view with it.
  useEffect(() => {
    if (!selectedSection) return;
    setReveal((prev) => ({
      key: `d${selectedSection.source_document_id}`,
      selector: `[data-section-id="${selectedSection.id}"]`,
      request: (prev?.request ?? 0) + 1,
    }));
    setExpanded((prev) => {
      if (prev.has(selectedSection.source_document_id)) return prev;
      const next = new Set(prev);
      next.add(selectedSection.source_document_id);
      return next;
    });
  }, [selectedSection]);

  // Ctrl+F (or the command key) focuses the search unless a text field has
  // the focus.
  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (!(e.ctrlKey || e.metaKey) || e.key !== 'f') return;
      if (isTextField(document.activeElement)) return;
      e.preventDefault();
      searchRef.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const counts = useMemo(() => classificationCounts(docs), [docs]);
  const queue = useMemo(() => docs.filter(isAwaiting), [docs]);
  const rows = useMemo(
    () => folderTreeRows(search === '' && filter === 'all' ? docs : visibleDocuments(docs, search, filter)),
    [docs, search, filter],
  );
  const sectionsByDoc = useMemo(() => {
    const map = new Map<number, Section[]>();
    for (const s of sections) {
      const list = map.get(s.source_document_id);
      if (list) list.push(s);
      else map.set(s.source_document_id, [s]);
    }
    return map;
  }, [sections]);
  // What a row's height depends on besides the row.
  const sizing = useMemo(() => [expanded, sectionsByDoc], [expanded, sectionsByDoc]);

  const state: PanelState = {
    expanded,
    toggle: (id) =>
      setExpanded((prev) => {
        const next = new Set(prev);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    quickId,
    setQuickId,
    quickBusy,
    assign: (docId, disciplineId) => {
      setQuickBusy(true);
      const call =
        disciplineId === null
          ? classificationStore.assignProject(docId)
          : classificationStore.assignDiscipline(docId, disciplineId);
      void call
        .catch(() => {
          /* quick classification shows nothing on failure */
        })
        .finally(() => {
          setQuickBusy(false);
          setQuickId(null);
        });
    },
    sectionsByDoc,
    onEditSection: setEditing,
  };

  const editingDoc = editing ? docs.find((d) => d.id === editing.source_document_id) : undefined;

  return (
    <div class="panel source-panel" data-panel="source">
      <div class="source-head">
        <span class="source-title">源文档</span>
        <button
          type="button"
          class="btn btn-small btn-ghost"
          title="检查文件关联"
          onClick={() => {
            documentStore.checkStaleReferences().catch(() => {
              /* the stale set stays as it was */
            });
          }}
        >
          检查
        </button>
      </div>
      {partsDrawn >= 1 ? (
        <div class="source-controls">
          <input
            ref={searchRef}
            type="search"
            class="source-search"
            placeholder="搜索文件名或路径 (Ctrl+F)"
            aria-label="搜索文件名或路径"
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
          <div class="source-filters" role="group">
            {FILTERS.map((f, i) => (
              <button
                key={f.key}
                type="button"
                class={filter === f.key ? 'filter-button is-active' : 'filter-button'}
                aria-pressed={filter === f.key}
                onClick={() => setFilter(f.key)}
              >
                <AppIcon name={f.icon} size={11} />
                <span>
                  {f.label}
                  {[counts.total, counts.awaiting, counts.automatic, counts.manual][i]}
                </span>
              </button>
            ))}
          </div>
          <div class="source-progress">
            <div class="source-progress-line">
              <span>分类进度</span>
              <span class="source-progress-value">
                {counts.classified} / {counts.total} ({counts.percent}%)
              </span>
            </div>
            <div class="source-progress-bar">
              <span
                class="source-progress-fill"
                style={{ width: `${counts.percent}%`, background: counts.percent === 100 ? '#16a34a' : 'var(--accent)' }}
              />
            </div>
          </div>
        </div>
      ) : null}
      {partsDrawn >= 2 ? (
        <>
          {docs.length === 0 && documentStore.loadFailed.value ? (
            <div class="source-empty source-load-failed">
              <div class="source-empty-title">资料列表读取失败</div>
              <p class="source-empty-text">本项目的文档未能读取，请稍后重新打开项目。</p>
            </div>
          ) : docs.length === 0 ? (
            <div class="source-empty">
              <div class="source-empty-title">资料池还是空的</div>
              <p class="source-empty-text">先从工具栏导入 PDF 或整个文件夹，左侧会自动形成文档树和章节入口。</p>
            </div>
          ) : (
            <>
              {queue.length > 0 ? (
                <ClassificationQueue title="待处理分类" documents={queue} onSelect={(id) => void openFromPanel(id)} />
              ) : null}
              <div class="source-tree">
                <WindowedRows
                  rows={rows}
                  rowKey={(r) => r.key}
                  sizeClass={(r) => rowSizeClass(r, state)}
                  sizing={sizing}
                  estimate={(r) =>
                    r.kind === 'folder' ? 30 : 62 + (state.expanded.has(r.doc.id) ? 26 * chapterCount(r, state) : 0)
                  }
                  render={(r) =>
                    r.kind === 'folder' ? <FolderView row={r} /> : <DocumentRow doc={r.doc} depth={r.depth} state={state} />
                  }
                  reveal={reveal}
                />
              </div>
            </>
          )}
          {editing ? (
            <ChapterEditDialog
              key={editing.id}
              section={editing}
              pageCount={editingDoc?.page_count ?? 0}
              onClose={() => setEditing(null)}
            />
          ) : null}
          <DragPill />
        </>
      ) : null}
    </div>
  );
}
