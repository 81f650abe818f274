// The floating page toolbar of the preview: paging, the page field, zoom and
// fitting, and the drafting panel's toggle. The paging and the zoom controls
// each stay together; in a narrow reader the groups wrap onto a second row.
import { AppIcon } from '../AppIcon';
import { pageFieldDigits, pageFieldTarget } from './pageMath';
import type { PreviewController } from './previewController';
import './pageToolbar.css';

export function PageToolbar({ ctl }: { ctl: PreviewController }) {
  const page = ctl.currentPage.value;
  const count = ctl.pageCount.value;
  const draftingOpen = ctl.drafting.open.value;
  const atFirst = page <= 1;
  const atLast = page >= count;

  const commit = (text: string): void => {
    const target = pageFieldTarget(text, ctl.pageCount.peek());
    if (target === null) ctl.pageField.value = String(ctl.currentPage.peek());
    else ctl.goToPage(target);
  };

  const iconButton = (icon: string, title: string, onClick: () => void, disabled = false) => (
    <button type="button" class="page-tool" title={title} aria-label={title} disabled={disabled} onClick={onClick}>
      <AppIcon name={icon} size={12} />
    </button>
  );

  return (
    <div class="page-toolbar" role="toolbar" aria-label="页面工具栏">
      <span class="page-tool-group">
        {iconButton('first', '首页', () => ctl.goToPage(1), atFirst)}
        {iconButton('prev', '上一页 (←)', () => ctl.goToPage(ctl.currentPage.peek() - 1), atFirst)}
        <span class="page-field">
          <input
            type="text"
            inputMode="numeric"
            aria-label="页码"
            value={ctl.pageField.value}
            onInput={(e) => {
              const field = e.currentTarget;
              const digits = pageFieldDigits(field.value);
              if (field.value !== digits) field.value = digits;
              ctl.pageField.value = digits;
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                commit(e.currentTarget.value);
              }
            }}
            onBlur={(e) => commit(e.currentTarget.value)}
          />
          <span class="page-count">/ {count}</span>
        </span>
        {iconButton('next', '下一页 (→)', () => ctl.goToPage(ctl.currentPage.peek() + 1), atLast)}
        {iconButton('last', '末页', () => ctl.goToPage(ctl.pageCount.peek()), atLast)}
      </span>
      <span class="page-tool-divider" />
      <span class="page-tool-group">
        {iconButton('zoom-out', '缩小', ctl.zoomOut)}
        <button type="button" class="page-tool page-tool-text" onClick={() => ctl.fitPage()}>
          适页
        </button>
        <button type="button" class="page-tool page-tool-text" onClick={ctl.zoomActual}>
          100%
        </button>
        <button type="button" class="page-tool page-tool-text" onClick={ctl.fitWidth}>
          适宽
        </button>
        {iconButton('zoom-in', '放大', ctl.zoomIn)}
      </span>
      <span class="page-tool-divider" />
      <button
        type="button"
        class={draftingOpen ? 'page-tool page-tool-text page-tool-active' : 'page-tool page-tool-text'}
        aria-pressed={draftingOpen}
        onClick={ctl.drafting.toggleDrafting}
      >
        {draftingOpen ? '隐藏工作台' : '章节工作台'}
      </button>
    </div>
  );
}
