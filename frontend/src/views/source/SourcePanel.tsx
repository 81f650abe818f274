// The source panel: the current project's documents, searched and filtered,
// the queue of documents awaiting classification and the folder tree with
// each document's chapters; quick classification, the file check and relink,
// chapter edit and delete, document delete, and dragging rows.
import { createPortal } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { confirmDialog, openDialog, reportFailure, type DialogFilter } from '../../api/platform';
import type { ProjectDocument, Section } from '../../api/records';
import { classificationStore } from '../../stores/classificationStore';
import { disciplineStore } from '../../stores/disciplineStore';
import { documentStore } from '../../stores/documentStore';
import { dragStore, type DragPayload } from '../../stores/dragStore';
import { documentFileType, fileTypeLabels } from '../../stores/fileType';
import { projectStore } from '../../stores/projectStore';
import { sectionStore } from '../../stores/sectionStore';
import { AppIcon, FileIcon } from '../AppIcon';
import { ChapterEditDialog } from './ChapterEditDialog';
import { LevelBadge, LevelChip, StatusChip } from './Chips';
import { ClassificationQueue } from './ClassificationQueue';
import { DocMetaLine } from './DocMetaLine';
import {
  buildFolderTree,
  classificationCounts,
  classificationStatusLabels,
  documentStatusText,
  folderProgressColor,
  isAwaiting,
  percentage,
  subtreeDocuments,
  visibleDocuments,
  type FolderNode,
  type StatusFilter,
  type TreeDocument,
} from './sourceTree';
import './sourcePanel.css';

const DRAG_THRESHOLD = 6;

// The open dialog's filter for relinking a document: its own extension.
export function relinkFilters(fileName: string): DialogFilter[] {
  const dot = fileName.lastIndexOf('.');
  const ext = dot < 0 ? '' : fileName.slice(dot + 1).toLowerCase();
  return ext === '' ? [] : [{ name: ext.toUpperCase(), extensions: [ext] }];
}

// Opens a document as a click on its row does: the chapter selection is
// cleared first.
function openFromPanel(id: number): void {
  sectionStore.setSelectedSection(null);
  documentStore.openDocument(id, 'manual');
}

function reloadComputedPackages(): Promise<unknown> {
  const project = projectStore.currentProject.peek();
  return project ? classificationStore.loadComputedPackages(project.id) : Promise.resolve();
}

// A press on a row that becomes a drag once the pointer has moved far
// enough; a click that ends a drag is swallowed.
let swallowClick = false;

function startRowPress(e: PointerEvent, begin: () => { payload: DragPayload; label: string }): void {
  if (e.button !== 0) return;
  const target = e.target as Element | null;
  if (target?.closest('button, input, textarea, select')) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let dragging = false;
  const move = (ev: PointerEvent): void => {
    if (!dragging) {
      if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_THRESHOLD) return;
      dragging = true;
      const { payload, label } = begin();
      document.body.classList.add('is-dragging-row');
      dragStore.startInternalDrag(payload, label, ev.clientX, ev.clientY);
      return;
    }
    dragStore.updateInternalDrag(ev.clientX, ev.clientY);
  };
  const up = (): void => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    if (!dragging) return;
    document.body.classList.remove('is-dragging-row');
    dragStore.clearInternalDrag();
    swallowClick = true;
    setTimeout(() => (swallowClick = false), 0);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

function isTextField(el: Element | null): boolean {
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type));
}

// The press selects no text, except inside the row's controls.
function noTextSelection(e: MouseEvent): void {
  if (!(e.target as Element | null)?.closest('button, input, textarea, select')) e.preventDefault();
}

function DragPill() {
  const drag = dragStore.internalDrag.value;
  if (!drag) return null;
  return createPortal(
    <div class="drag-pill" style={{ left: `${drag.x + 14}px`, top: `${drag.y + 14}px` }}>
      {drag.label}
    </div>,
    document.body,
  );
}

interface PanelState {
  expanded: Set<number>;
  toggle: (id: number) => void;
  quickId: number | null;
  setQuickId: (id: number | null) => void;
  quickBusy: boolean;
  assign: (docId: number, disciplineId: number | null) => void;
  sectionsByDoc: Map<number, Section[]>;
  onEditSection: (s: Section) => void;
}

function QuickClassifyPanel({ docId, state }: { docId: number; state: PanelState }) {
  const disciplines = disciplineStore.disciplines.value;
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => ref.current?.scrollIntoView?.({ block: 'nearest' }), []);
  return (
    <div ref={ref} class="quick-classify" role="menu" aria-label="快速分类" onClick={(e) => e.stopPropagation()}>
      <div class="quick-classify-title">快速分类</div>
      <button type="button" class="quick-option" disabled={state.quickBusy} onClick={() => state.assign(docId, null)}>
        <AppIcon name="project" size={12} />
        <span>项目级</span>
      </button>
      {disciplines.map((d) => (
        <button
          key={d.id}
          type="button"
          class="quick-option"
          disabled={state.quickBusy}
          onClick={() => state.assign(docId, d.id)}
        >
          <AppIcon name="folder" size={12} />
          <span>{d.name}</span>
        </button>
      ))}
    </div>
  );
}

function ChapterRow({ section, state }: { section: Section; state: PanelState }) {
  const selected = sectionStore.selectedSection.value?.id === section.id;
  const remove = async (): Promise<void> => {
    if (!(await confirmDialog('确定删除该章节？'))) return;
    try {
      await sectionStore.deleteSection(section.id);
      await reloadComputedPackages();
    } catch (err) {
      reportFailure('删除', err);
    }
  };
  return (
    <div
      class={selected ? 'chapter-row is-selected' : 'chapter-row'}
      data-section-id={section.id}
      onClick={() => {
        if (!swallowClick) sectionStore.setSelectedSection(section);
      }}
      onMouseDown={noTextSelection}
      onPointerDown={(e) =>
        startRowPress(e, () => {
          sectionStore.setSelectedSection(section);
          return {
            payload: { itemType: 'section', sectionId: section.id, sourceDocumentId: section.source_document_id },
            label: section.name,
          };
        })
      }
    >
      <LevelBadge level={section.classification_level} />
      <span class="chapter-name">{section.name}</span>
      <span class="chapter-pages">
        p{section.start_page}-{section.end_page}
      </span>
      <StatusChip
        text={classificationStatusLabels[section.classification_status]}
        status={section.classification_status}
        source={section.classification_source}
      />
      <button
        type="button"
        class="row-icon-button"
        title="编辑"
        aria-label="编辑"
        onClick={(e) => {
          e.stopPropagation();
          state.onEditSection(section);
        }}
      >
        <AppIcon name="edit" size={11} />
      </button>
      <button
        type="button"
        class="row-icon-button is-danger"
        title="删除"
        aria-label="删除"
        onClick={(e) => {
          e.stopPropagation();
          void remove();
        }}
      >
        <AppIcon name="trash" size={11} />
      </button>
    </div>
  );
}

function DocumentRow({ doc, state }: { doc: TreeDocument<ProjectDocument>; state: PanelState }) {
  const type = documentFileType(doc);
  const label = fileTypeLabels[type];
  const expanded = state.expanded.has(doc.id);
  const selected = documentStore.selectedDocumentId.value === doc.id;
  const stale = documentStore.staleDocIds.value.has(doc.id);
  const chapters = state.sectionsByDoc.get(doc.id) ?? [];
  const quickOpen = state.quickId === doc.id;

  const relink = async (): Promise<void> => {
    const answer = await openDialog({
      multiple: false,
      title: `重新关联: ${doc.file_name}`,
      filters: relinkFilters(doc.file_name),
    }).catch((err: unknown) => {
      reportFailure('重新关联', err);
      return null;
    });
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (!path) return;
    try {
      await documentStore.relinkDocument(doc.id, path);
      await documentStore.checkStaleReferences();
    } catch (err) {
      reportFailure('重新关联', err);
    }
  };

  const remove = async (): Promise<void> => {
    if (!(await confirmDialog('确定删除该文档？所有关联章节和包项也将被删除。'))) return;
    try {
      await documentStore.deleteDocument(doc.id);
      const project = projectStore.currentProject.peek();
      if (project) {
        await Promise.all([sectionStore.loadSectionsByProject(project.id), reloadComputedPackages()]);
      }
    } catch (err) {
      reportFailure('删除', err);
    }
  };

  const stop = (action: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    action();
  };

  return (
    <div class={isAwaiting(doc) ? 'doc-row is-awaiting' : 'doc-row'} data-doc-id={doc.id}>
      <div class="doc-head-wrap">
        <div
          class={selected ? 'doc-head is-selected' : 'doc-head'}
          onClick={() => {
            if (swallowClick) return;
            state.toggle(doc.id);
            openFromPanel(doc.id);
          }}
          onMouseDown={noTextSelection}
          onPointerDown={(e) =>
            startRowPress(e, () => {
              openFromPanel(doc.id);
              return { payload: { itemType: 'document', sourceDocumentId: doc.id }, label: `整本 · ${doc.file_name}` };
            })
          }
        >
          <AppIcon name={expanded ? 'next' : 'prev'} size={10} class="doc-expand" />
          <span class="doc-type-icon" title={label}>
            <FileIcon size={14} />
          </span>
          <div class="doc-main">
            <div class="doc-name">{doc.file_name}</div>
            <DocMetaLine path={doc.relativePath} size={` · ${type === 'pdf' ? `${doc.page_count} 页` : label}`} />
            <div class="doc-chips">
              <StatusChip
                text={documentStatusText(doc)}
                status={doc.classification_status}
                source={doc.classification_source}
              />
              <LevelChip level={doc.classification_level} />
            </div>
          </div>
          <div class="doc-tools">
            <button
              type="button"
              class={quickOpen ? 'row-icon-button quick-button is-open' : 'row-icon-button quick-button'}
              title="快速分类"
              aria-label="快速分类"
              onClick={stop(() => state.setQuickId(quickOpen ? null : doc.id))}
            >
              <AppIcon name="lightning" size={12} />
            </button>
            {stale ? (
              <button
                type="button"
                class="row-icon-button stale-mark"
                title="文件路径失效，点击重新关联"
                aria-label="文件路径失效，点击重新关联"
                onClick={stop(() => void relink())}
              >
                <AppIcon name="warning" size={12} />
              </button>
            ) : null}
            {type === 'pdf' && chapters.length === 0 ? <span class="unchaptered-badge">未切章</span> : null}
            <button
              type="button"
              class="row-icon-button is-danger"
              title="删除文档"
              aria-label="删除文档"
              onClick={stop(() => void remove())}
            >
              <AppIcon name="close" size={11} />
            </button>
          </div>
        </div>
        {quickOpen ? <QuickClassifyPanel docId={doc.id} state={state} /> : null}
      </div>
      {expanded ? (
        <div class="chapter-list">
          {chapters.map((s) => (
            <ChapterRow key={s.id} section={s} state={state} />
          ))}
        </div>
      ) : null}
    </div>
  );
}

function FolderView({ node, depth, state }: { node: FolderNode<ProjectDocument>; depth: number; state: PanelState }) {
  const content = (
    <>
      {node.documents.map((d) => (
        <DocumentRow key={d.id} doc={d} state={state} />
      ))}
      {node.folders.map((f) => (
        <FolderView key={f.path} node={f} depth={depth + 1} state={state} />
      ))}
    </>
  );
  if (depth === 0) return content;
  const all = subtreeDocuments(node);
  const classified = all.filter((d) => !isAwaiting(d)).length;
  const pct = percentage(classified, all.length);
  return (
    <div class="folder-node" data-folder-path={node.path}>
      <div class="folder-head">
        <AppIcon name="folder" size={12} />
        <span class="folder-name">{node.name}</span>
        <span class="folder-count">{all.length} 份</span>
        <span class="folder-bar" title={`${classified}/${all.length} 已分类`}>
          <span class="folder-bar-fill" style={{ width: `${pct}%`, background: folderProgressColor(pct) }} />
        </span>
      </div>
      {content}
    </div>
  );
}

const FILTERS: { key: StatusFilter; label: string; icon: string }[] = [
  { key: 'all', label: '全部 ', icon: 'list' },
  { key: 'unclassified', label: '未分类 ', icon: 'warning' },
  { key: 'auto', label: '自动 ', icon: 'lightning' },
  { key: 'manual', label: '人工 ', icon: 'edit' },
];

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
  const searchRef = useRef<HTMLInputElement>(null);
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

  // A chapter selected anywhere expands its document.
  useEffect(() => {
    if (!selectedSection) return;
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

  const counts = classificationCounts(docs);
  const queue = docs.filter(isAwaiting);
  const tree = useMemo(() => buildFolderTree(visibleDocuments(docs, search, filter)), [docs, search, filter]);
  const sectionsByDoc = useMemo(() => {
    const map = new Map<number, Section[]>();
    for (const s of sections) {
      const list = map.get(s.source_document_id);
      if (list) list.push(s);
      else map.set(s.source_document_id, [s]);
    }
    return map;
  }, [sections]);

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
      {docs.length === 0 ? (
        <div class="source-empty">
          <div class="source-empty-title">资料池还是空的</div>
          <p class="source-empty-text">先从工具栏导入 PDF 或整个文件夹，左侧会自动形成文档树和章节入口。</p>
        </div>
      ) : (
        <>
          {queue.length > 0 ? <ClassificationQueue title="待处理分类" documents={queue} onSelect={openFromPanel} /> : null}
          <div class="source-tree">
            {tree.map((root) => (
              <FolderView key="root" node={root} depth={0} state={state} />
            ))}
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
    </div>
  );
}
