// A document in the source panel: its header (name, path, chips and tools),
// quick classification, relinking a missing file, deleting, dragging, and
// its chapters while expanded.
import { shownPath } from '../../api/paths';
import { confirmDialog, openDialog, reportFailure, type DialogFilter } from '../../api/platform';
import type { ProjectDocument } from '../../api/records';
import { documentStore } from '../../stores/documentStore';
import { documentFileType, fileTypeLabels } from '../../stores/fileType';
import { projectStore } from '../../stores/projectStore';
import { sectionStore } from '../../stores/sectionStore';
import { AppIcon, FileIcon } from '../AppIcon';
import { ChapterRow } from './ChapterRow';
import { LevelChip, StatusChip } from './Chips';
import { DocMetaLine } from './DocMetaLine';
import { FOLDER_INDENT_PX } from './FolderView';
import { openFromPanel, reloadComputedPackages, type PanelState } from './panelState';
import { QuickClassifyPanel } from './QuickClassifyPanel';
import { noTextSelection, startRowPress, swallowClick } from './rowPress';
import { documentStatusText, isAwaiting, treePath } from './sourceTree';
import './sourceRows.css';

// The open dialog's filter for relinking a document: its own extension.
export function relinkFilters(fileName: string): DialogFilter[] {
  const dot = fileName.lastIndexOf('.');
  const ext = dot < 0 ? '' : fileName.slice(dot + 1).toLowerCase();
  return ext === '' ? [] : [{ name: ext.toUpperCase(), extensions: [ext] }];
}

// The mark of a document whose file is missing. It reads the stale set
// itself, so a new file check redraws the marks only, not every row.
function StaleMark({ docId, onRelink }: { docId: number; onRelink: (e: MouseEvent) => void }) {
  if (!documentStore.staleDocIds.value.has(docId)) return null;
  return (
    <button
      type="button"
      class="row-icon-button stale-mark"
      title="文件路径失效，点击重新关联"
      aria-label="文件路径失效，点击重新关联"
      onClick={onRelink}
    >
      <AppIcon name="warning" size={12} />
    </button>
  );
}

// The mark of a PDF that opens only with its user password.
function LockedMark({ docId }: { docId: number }) {
  if (!documentStore.lockedDocIds.value.has(docId)) return null;
  return (
    <span class="locked-badge" title="此 PDF 受密码保护，需要密码才能打开，页数无法读取">
      需要密码
    </span>
  );
}

export function DocumentRow({ doc, depth, state }: { doc: ProjectDocument; depth: number; state: PanelState }) {
  const type = documentFileType(doc);
  const label = fileTypeLabels[type];
  const expanded = state.expanded.has(doc.id);
  const selected = documentStore.selectedDocumentId.value === doc.id;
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
      if (!(await documentStore.relinkToChosenFile(doc, path, (q) => confirmDialog(q)))) return;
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
    <div
      class={isAwaiting(doc) ? 'doc-row is-awaiting' : 'doc-row'}
      data-doc-id={doc.id}
      style={{ marginLeft: `${depth * FOLDER_INDENT_PX}px` }}
    >
      <div class="doc-head-wrap">
        <div
          class={selected ? 'doc-head is-selected' : 'doc-head'}
          onClick={() => {
            if (swallowClick) return;
            state.toggle(doc.id);
            void openFromPanel(doc.id);
          }}
          onMouseDown={noTextSelection}
          onPointerDown={(e) =>
            startRowPress(e, () => {
              void openFromPanel(doc.id, false);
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
            <DocMetaLine
              path={treePath(doc)}
              fullPath={shownPath(doc.file_path)}
              size={` · ${type === 'pdf' ? `${doc.page_count} 页` : label}`}
            />
            <div class="doc-chips">
              <StatusChip text={documentStatusText(doc)} status={doc.classification_status} source={doc.classification_source} />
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
            <StaleMark onRelink={stop(() => void relink())} docId={doc.id} />
            {type === 'pdf' ? <LockedMark docId={doc.id} /> : null}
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
