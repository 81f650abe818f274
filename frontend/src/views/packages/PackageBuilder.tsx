// The computed-package panel: the packages of the current project's
// classification, searched and grouped by discipline, the entries of the
// selected one, and the two exports.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  type ExportProgress,
  type ExportReport,
  type ExportWatch,
  exportAllPackages,
  exportCurrentPackage,
} from '../../export/packageExport';
import { classificationStore } from '../../stores/classificationStore';
import { disciplineStore } from '../../stores/disciplineStore';
import { documentStore } from '../../stores/documentStore';
import { projectStore } from '../../stores/projectStore';
import { AppIcon } from '../AppIcon';
import { WindowedRows } from '../source/WindowedRows';
import { openEntry } from './openEntry';
import {
  emptyPackageCount,
  filterPackages,
  groupPackages,
  originGroups,
  packageTitle,
  pageLine,
  pendingDocumentCount,
} from './packageTree';
import './packageBuilder.css';
import './packageDetail.css';

function Stat({ label, value }: { label: string; value: number }) {
  return (
    <div class="pkg-stat">
      <span class="pkg-stat-label">{label}</span>
      <span class="pkg-stat-value">{value}</span>
    </div>
  );
}

function Notice({ title, line }: { title: string; line: string }) {
  return (
    <div class="pkg-notice">
      <div class="pkg-notice-title">{title}</div>
      <div class="pkg-notice-line">{line}</div>
    </div>
  );
}

// How long the notice of a finished export stays.
export const EXPORT_NOTICE_MS = 6000;

export function exportProgressText(p: ExportProgress): string {
  return `已导出 ${p.done}/${p.total} · ${p.packageLabel}`;
}

export function exportDoneText(r: ExportReport): string {
  return `已导出 ${r.files} 个文件到 ${r.folder}`;
}

// The progress line of a running export and the notice of a finished one,
// which goes away by itself (or when the next export starts).
function useExportWatch(): { progress: ExportProgress | null; notice: string | null; watch: () => ExportWatch } {
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clearTimer, []);
  const watch = (): ExportWatch => {
    clearTimer();
    setNotice(null);
    return {
      progress: setProgress,
      finished: (report) => {
        clearTimer();
        setNotice(exportDoneText(report));
        timer.current = setTimeout(() => {
          timer.current = null;
          setNotice(null);
        }, EXPORT_NOTICE_MS);
      },
    };
  };
  return { progress, notice, watch };
}

export function PackageBuilder() {
  const project = projectStore.currentProject.value;
  const packages = classificationStore.computedPackages.value;
  const selectedId = classificationStore.selectedComputedPackageId.value;
  const items = classificationStore.computedPackageItems.value;
  const disciplines = disciplineStore.disciplines.value;
  const subdisciplines = classificationStore.subdisciplines.value;
  const documents = documentStore.documents.value;

  const [search, setSearch] = useState('');
  const [exportingOne, setExportingOne] = useState(false);
  const [exportingAll, setExportingAll] = useState(false);
  const busy = exportingOne || exportingAll;
  const exportView = useExportWatch();

  const projectId = project?.id ?? null;
  useEffect(() => setSearch(''), [projectId]);

  const filtered = useMemo(() => filterPackages(packages, search), [packages, search]);
  const groups = useMemo(() => groupPackages(filtered, disciplines), [filtered, disciplines]);
  const selected = filtered.find((p) => p.id === selectedId) ?? null;
  const entries = selectedId === null ? [] : (items.get(selectedId) ?? []);
  const origins = useMemo(() => originGroups(entries), [entries]);

  // Selection upkeep: keep a package of the filtered list selected.
  useEffect(() => {
    if (filtered.length > 0 && !filtered.some((p) => p.id === selectedId)) {
      classificationStore.setSelectedComputedPackageId(filtered[0].id);
    } else if (selectedId === null && packages.length > 0) {
      classificationStore.setSelectedComputedPackageId(packages[0].id);
    }
  }, [filtered, packages, selectedId]);

  // The selected package's entries, fetched anew whenever its record or the
  // project changes; a failure leaves what the cache holds.
  useEffect(() => {
    if (!project || !selected) return;
    classificationStore.loadComputedPackageDocuments(project.id, selected).catch(() => {
      /* the detail shows the cached entries */
    });
  }, [selected, project]);

  const searching = search.trim() !== '';

  let body;
  if (packages.length === 0) {
    body = (
      <div class="pkg-empty-card">
        <AppIcon name="stack" size={48} class="pkg-empty-icon" />
        <Notice title="还没有计算文档包" line="先建立专业和子专业，再在中间预览区完成文档分类，右侧会自动生成可导出的包预览。" />
      </div>
    );
  } else {
    body = (
      <div class="pkg-body">
        <div class="pkg-tree">
          <div class="pkg-search">
            <input
              type="text"
              class="pkg-search-field"
              placeholder="搜索专业 / 子专业"
              aria-label="搜索专业 / 子专业"
              value={search}
              onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
            />
            <button
              type="button"
              class="pkg-search-clear"
              title="清空搜索"
              aria-label="清空搜索"
              disabled={!searching}
              onClick={() => setSearch('')}
            >
              <AppIcon name="close" size={11} />
            </button>
          </div>
          {filtered.length === 0 ? (
            <Notice title="没有匹配的专业包" line="试试搜索专业名或子专业名，或者清空筛选。" />
          ) : (
            groups.map((group) => (
              <div class="pkg-group" key={group.disciplineId}>
                <div class="pkg-group-head">
                  <span class="pkg-group-title">{group.title}</span>
                  <span class="pkg-group-count">{group.packages.length} 包</span>
                </div>
                {group.packages.map((pkg) => (
                  <button
                    type="button"
                    key={pkg.id}
                    class={`pkg-node${pkg.id === selected?.id ? ' is-active' : ''}`}
                    aria-pressed={pkg.id === selected?.id}
                    data-package-id={pkg.id}
                    onClick={() => classificationStore.setSelectedComputedPackageId(pkg.id)}
                  >
                    <span class="pkg-node-title">{packageTitle(pkg, disciplines, subdisciplines)}</span>
                    <span class="pkg-node-count">{pkg.document_count} 份</span>
                  </button>
                ))}
              </div>
            ))
          )}
        </div>
        <div class="pkg-detail">
          {selected ? (
            <>
              <div class={`pkg-detail-head${selected.kind === 'subdiscipline' ? ' is-compact' : ''}`}>
                <div class="pkg-detail-text">
                  <div class="pkg-detail-title">{packageTitle(selected, disciplines, subdisciplines)}</div>
                  <div class="pkg-detail-kind">{selected.kind === 'subdiscipline' ? '子专业预览包' : '专业预览包'}</div>
                </div>
                {selected.kind === 'discipline' ? <span class="pkg-detail-count">{entries.length} 份</span> : null}
              </div>
              {origins.map((group) => (
                <div class="pkg-origin" key={group.kind} data-origin={group.kind}>
                  <div class="pkg-origin-head">{group.heading}</div>
                  {/* Only the entries in view are drawn: a package may hold thousands. */}
                  <WindowedRows
                    rows={group.entries.map((entry, i) => ({ entry, i }))}
                    rowKey={({ entry, i }) => `${entry.item_type}:${entry.section_id ?? entry.source_document_id}:${i}`}
                    sizeClass={() => 'entry'}
                    estimate={() => 56}
                    render={({ entry }) => (
                      <button type="button" class="pkg-entry" onClick={() => void openEntry(entry)}>
                        <span class="pkg-entry-name">{entry.display_name}</span>
                        <span class="pkg-entry-meta">
                          <span class={`pkg-chip${entry.item_type === 'section' ? ' is-section' : ''}`}>
                            {entry.item_type === 'section' ? '章节派生' : '整本文档'}
                          </span>
                          <span class="pkg-entry-pages">{pageLine(entry)}</span>
                        </span>
                      </button>
                    )}
                  />
                </div>
              ))}
            </>
          ) : searching ? (
            <Notice title="没有匹配的专业包" line="清空搜索后可恢复全部专业与子专业包。" />
          ) : (
            <Notice title="选择一个计算包" line="左侧选择后，这里会显示当前预览包包含的整本文档或章节派生文档。" />
          )}
        </div>
      </div>
    );
  }

  return (
    <div class="panel package-builder" data-panel="packages">
      <div class="pkg-head">
        <div class="pkg-title">计算文档包</div>
        <div class="pkg-actions">
          <button
            type="button"
            class="btn btn-small"
            disabled={packages.length === 0 || busy}
            onClick={() => void exportAllPackages(setExportingAll, exportView.watch())}
          >
            {exportingAll ? '全部导出中...' : '全部导出'}
          </button>
          <button
            type="button"
            class="btn btn-small btn-primary"
            disabled={!selected || busy}
            onClick={() => void exportCurrentPackage(selected, setExportingOne, exportView.watch())}
          >
            {exportingOne ? '导出中...' : '当前导出'}
          </button>
        </div>
      </div>
      {exportView.progress ? (
        <div class="pkg-export-line" role="status" data-export="progress">
          {exportProgressText(exportView.progress)}
        </div>
      ) : exportView.notice ? (
        <div class="pkg-export-line is-done" role="status" data-export="done">
          {exportView.notice}
        </div>
      ) : null}
      <div class="pkg-stats">
        <Stat label="计算包" value={filtered.length} />
        <Stat label="当前文件" value={entries.length} />
        <Stat label="待分类" value={pendingDocumentCount(documents)} />
        <Stat label="空包" value={emptyPackageCount(packages)} />
      </div>
      {body}
    </div>
  );
}
