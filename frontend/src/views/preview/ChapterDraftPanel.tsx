// The chapter drafting panel beside the reader: marking start pages, the
// PDF's bookmarks, the heading scan, and the review and saving of drafts.
// Parts that change during a scan (the progress, the status) read their own
// signals so that the draft list is not drawn again for every page; the
// progress line is redrawn at most every PROGRESS_REFRESH_MS. A long list of
// new drafts is drawn ten rows a frame (draftRows.ts), and a row is drawn
// again only when its draft or its highlight changed (or a signal it reads),
// so that each frame's work is its new rows, not every row drawn before.
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ChapterDraft } from '../../chapters/drafts';
import { ChapterRuleSettings, DraftField } from '../settings/ChapterRuleSettings';
import { settingsStore } from '../../stores/settingsStore';
import { AppIcon } from '../AppIcon';
import { keepScanProcess } from '../../pdf/scanProcess';
import { draftPageCount, type DraftingState, type SaveMode } from './drafting';
import type { PreviewController } from './previewController';
import { DRAFT_ROWS_A_FRAME, draftRowsToDraw } from './draftRows';
import { throttledText } from './throttledText';
import './chapterDraftPanel.css';

const PROGRESS_REFRESH_MS = 250;
// The longest wait for the frame that adds the draft list's next rows.
const DRAFT_ROWS_LATEST_MS = 100;

export const draftSourceLabels: Record<string, string> = {
  pdf_bookmark: 'PDF 书签',
  manual_bookmark: '手动打点',
  rule_generated: '规则候选',
};

const sourceLabel = (source: string): string => draftSourceLabels[source] ?? '手工切章';

const saveModes: { value: SaveMode; label: string }[] = [
  { value: 'replace', label: '覆盖现有章节' },
  { value: 'append', label: '追加到现有章节' },
];

function Summary({ ctl }: { ctl: PreviewController }) {
  const d = ctl.drafting;
  return (
    <div class="draft-summary">
      <div class="draft-stat">
        <span class="draft-stat-label">当前页</span>
        <span class="draft-stat-value">p{ctl.currentPage.value}</span>
      </div>
      <div class="draft-stat">
        <span class="draft-stat-label">草稿</span>
        <span class="draft-stat-value">{d.summary.value}</span>
      </div>
      <div class="draft-stat">
        <span class="draft-stat-label">已有章节</span>
        <span class="draft-stat-value">{d.chapterCount.value} 条</span>
      </div>
    </div>
  );
}

function Group({ title, note, children }: { title: string; note: string; children: preact.ComponentChildren }) {
  return (
    <section class="draft-group" aria-label={title}>
      <div class="draft-group-head">
        <span class="draft-group-title">{title}</span>
        <span class="draft-group-note">{note}</span>
      </div>
      {children}
    </section>
  );
}

function OutlineGroup({ d }: { d: DraftingState }) {
  const entries = d.outline.value;
  if (entries.length === 0) return null;
  const busy = d.busy.value;
  const depths = [...new Set(entries.map((e) => e.depth))].sort((a, b) => a - b);
  return (
    <Group title="PDF 书签" note={`检测到 ${entries.length} 个节点`}>
      <div class="draft-actions">
        <select
          class="draft-select"
          aria-label="选择书签层级"
          value={d.level.value}
          onChange={(e) => (d.level.value = e.currentTarget.value)}
        >
          {depths.map((depth) => (
            <option key={depth} value={String(depth)}>
              L{depth}
            </option>
          ))}
        </select>
        <button type="button" class="btn btn-small" disabled={busy} onClick={d.importOutlineLevel}>
          导入书签
        </button>
        <button type="button" class="btn btn-small" disabled={busy} onClick={() => void d.loadOutline(false)}>
          刷新
        </button>
      </div>
    </Group>
  );
}

function ExtraKeywords() {
  const heading = settingsStore.settings.value.chapterHeadingSettings;
  return (
    <DraftField
      class="draft-keywords"
      label="附加关键词"
      placeholder="默认附加关键词，逗号分隔"
      value={heading.extraKeywords}
      disabled={false}
      onChange={(text) => {
        settingsStore.updateSettings({
          chapterHeadingSettings: { ...settingsStore.settings.peek().chapterHeadingSettings, extraKeywords: text },
        });
      }}
    />
  );
}

function ScanText({ d }: { d: DraftingState }) {
  const line = useMemo(() => throttledText(d.scanText, PROGRESS_REFRESH_MS), [d]);
  useEffect(() => line.dispose, [line]);
  const text = line.text.value;
  return text ? (
    <div class="draft-scan" role="status">
      {text}
    </div>
  ) : null;
}

function StatusLine({ d }: { d: DraftingState }) {
  const text = d.status.value;
  if (text === null || d.scanText.value !== null) return null;
  const p = d.progress.value;
  return (
    <div class="draft-status" role="status">
      {text}
      {p ? ` (${p.current}/${p.total})` : ''}
    </div>
  );
}

function Review({ d }: { d: DraftingState }) {
  const busy = d.busy.value;
  const count = d.draftCount.value;
  const message = d.validation.value;
  const chapters = d.chapterCount.value;
  return (
    <div class="draft-review">
      <div class="draft-review-head">
        <span class="draft-group-title">章节草稿</span>
        <span class="draft-group-note">{d.summary.value}</span>
      </div>
      <div class="draft-actions">
        <select
          class="draft-select"
          aria-label="保存方式"
          value={d.saveMode.value}
          onChange={(e) => (d.saveMode.value = e.currentTarget.value as SaveMode)}
        >
          {saveModes.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
        <button
          type="button"
          class="btn btn-primary btn-small"
          disabled={busy || count === 0 || message !== null}
          onClick={() => void d.saveDrafts()}
        >
          保存章节
        </button>
      </div>
      {chapters > 0 ? <div class="draft-hint">当前文档已有 {chapters} 个章节，保存前请选择覆盖或追加。</div> : null}
      {count > 0 && message !== null ? (
        <div class="draft-error" role="alert">
          {message}
        </div>
      ) : null}
    </div>
  );
}

function PageField({
  d,
  draft,
  which,
  max,
  busy,
}: {
  d: DraftingState;
  draft: ChapterDraft;
  which: 'start' | 'end';
  max: number;
  busy: boolean;
}) {
  const value = which === 'start' ? draft.start_page : draft.end_page;
  return (
    <input
      type="number"
      class="draft-page"
      min={1}
      max={Math.max(max, 1)}
      step={1}
      aria-label={which === 'start' ? '章节起始页' : '章节结束页'}
      disabled={busy}
      value={String(value)}
      onChange={(e) => {
        const field = e.currentTarget;
        d.setDraftPage(draft.id, which, field.value);
        // A clamped page shows at once, also when it equals the old one.
        const now = d.drafts.peek().find((x) => x.id === draft.id);
        if (now) field.value = String(which === 'start' ? now.start_page : now.end_page);
      }}
    />
  );
}

const DraftRow = memo(function DraftRow({
  ctl,
  draft,
  highlighted,
}: {
  ctl: PreviewController;
  draft: ChapterDraft;
  highlighted: boolean;
}) {
  const d = ctl.drafting;
  const busy = d.busy.value;
  return (
    <li
      class={highlighted ? 'draft-row is-active' : 'draft-row'}
      data-draft-id={draft.id}
      onClick={() => d.select(draft.id)}
      onFocusIn={() => d.select(draft.id)}
    >
      <div class="draft-row-head">
        <span class={`draft-source source-${draft.source}`}>{sourceLabel(draft.source)}</span>
        <button
          type="button"
          class="draft-jump"
          onClick={(e) => {
            e.stopPropagation();
            d.jumpTo(draft.id);
          }}
        >
          p{draft.start_page}
        </button>
        <span class="draft-pages">{draftPageCount(draft)} 页</span>
      </div>
      <input
        type="text"
        class="draft-name"
        aria-label="章节名称"
        disabled={busy}
        value={draft.name}
        onInput={(e) => d.setDraftName(draft.id, e.currentTarget.value)}
      />
      <div class="draft-row-foot">
        <div class="draft-row-pages">
          <span class="draft-row-label">页码</span>
          <PageField d={d} draft={draft} which="start" max={ctl.pageCount.value} busy={busy} />
          <span>—</span>
          <PageField d={d} draft={draft} which="end" max={ctl.pageCount.value} busy={busy} />
        </div>
        <div class="draft-row-actions">
          <button type="button" class="btn btn-small" disabled={busy} onClick={() => d.mergeWithNext(draft.id)}>
            并入后项
          </button>
          <button type="button" class="btn btn-small btn-ghost" disabled={busy} onClick={() => d.deleteDraft(draft.id)}>
            删除
          </button>
        </div>
      </div>
    </li>
  );
});

function DraftList({ ctl }: { ctl: PreviewController }) {
  const d = ctl.drafting;
  const list = d.drafts.value;
  // The rows in the page, and the redraw that adds the next ones in a later
  // frame (or soon, in a window that draws no frames while hidden).
  const drawn = useRef<ReadonlySet<string>>(new Set());
  const [, redraw] = useState(0);
  const count = draftRowsToDraw(
    list.map((x) => x.id),
    drawn.current,
    DRAFT_ROWS_A_FRAME,
  );
  const rows = count < list.length ? list.slice(0, count) : list;
  useLayoutEffect(() => {
    drawn.current = new Set(rows.map((x) => x.id));
    if (count >= list.length) return;
    const next = (): void => redraw((n) => n + 1);
    const frame = requestAnimationFrame(next);
    const timer = setTimeout(next, DRAFT_ROWS_LATEST_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  });
  if (list.length === 0) {
    return (
      <div class="draft-empty">
        <AppIcon name="list" size={18} />
        <div class="draft-empty-title">还没有章节草稿</div>
        <div class="draft-empty-line">翻到章节起始页后按 B，或使用书签/标题补全生成候选。</div>
        <button
          type="button"
          class="btn btn-primary btn-small"
          disabled={d.busy.value}
          onClick={() => void d.captureCurrentPage()}
        >
          从当前页开始
        </button>
      </div>
    );
  }
  const active = d.activeDraft.value;
  const containing = d.draftAtCurrentPage.value;
  return (
    <ul class="draft-list" aria-label="章节草稿">
      {rows.map((draft) => (
        <DraftRow key={draft.id} ctl={ctl} draft={draft} highlighted={draft === active || draft === containing} />
      ))}
    </ul>
  );
}

export function ChapterDraftPanel({ ctl }: { ctl: PreviewController }) {
  const d = ctl.drafting;
  useEffect(() => {
    keepScanProcess(true);
    return () => keepScanProcess(false);
  }, []);
  const busy = d.busy.value;
  const noActive = d.activeDraft.value === null;
  return (
    <aside class="chapter-draft-panel" aria-label="章节工作台" aria-busy={busy ? 'true' : 'false'}>
      <div class="draft-head">
        <div>
          <div class="draft-title">章节工作台</div>
          <div class="draft-line">从当前 PDF 生成章节边界，审阅后写入左侧章节树。</div>
        </div>
        <button type="button" class="remove-button" aria-label="关闭章节工作台" title="关闭章节工作台" onClick={d.closeDrafting}>
          <AppIcon name="close" size={12} />
        </button>
      </div>
      <Summary ctl={ctl} />
      <Group title="手工打点" note="适合标题模式不稳定的文件">
        <div class="draft-actions">
          <button type="button" class="btn btn-primary btn-small" disabled={busy} onClick={() => void d.captureCurrentPage()}>
            记录当前页 (B)
          </button>
          <button type="button" class="btn btn-small" disabled={busy || noActive} onClick={() => d.setDraftBoundary('start')}>
            设为起点
          </button>
          <button type="button" class="btn btn-small" disabled={busy || noActive} onClick={() => d.setDraftBoundary('end')}>
            设为终点
          </button>
        </div>
      </Group>
      <OutlineGroup d={d} />
      <Group title="规则辅助" note="按已保存的默认标题识别偏好切分文档">
        <div class="draft-actions">
          <button type="button" class="btn btn-small" disabled={busy} onClick={() => void d.generateFromHeadings()}>
            标题补全
          </button>
          <ExtraKeywords />
          <button type="button" class="btn btn-small" disabled={busy} onClick={() => (d.ruleDialogOpen.value = true)}>
            高级设置
          </button>
        </div>
        <ScanText d={d} />
        <div class="draft-note">这里的关键词和高级设置会保存为默认标题识别偏好，后续文档继续沿用。</div>
      </Group>
      <div class="draft-keys">
        <span>
          <AppIcon name="keyboard" size={12} /> B 打点 · Cmd/Ctrl+S 保存
        </span>
        <button type="button" class="btn btn-small btn-ghost" disabled={busy || d.draftCount.value === 0} onClick={d.clearDrafts}>
          清空
        </button>
      </div>
      <StatusLine d={d} />
      <Review d={d} />
      <DraftList ctl={ctl} />
    </aside>
  );
}

// The heading-rule dialog of the panel, over the whole workspace.
export function DraftRuleDialog({ d }: { d: DraftingState }) {
  return (
    <ChapterRuleSettings open={d.ruleDialogOpen.value} busy={d.busy.value} onClose={() => (d.ruleDialogOpen.value = false)} />
  );
}
