// The centre panel: the open document (a PDF page on a canvas, a Markdown
// file as formatted text, or a card for other types), the page toolbar, the
// classification layer and the chapter drafting panel beside the reader.
import { effect, untracked } from '@preact/signals';
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { transport } from '../../api/invoke';
import { documentStore } from '../../stores/documentStore';
import { documentFileType, fileTypeLabels } from '../../stores/fileType';
import { projectStore } from '../../stores/projectStore';
import { sectionStore } from '../../stores/sectionStore';
import { AppIcon, FileIcon } from '../AppIcon';
import { ChapterDraftPanel, DraftRuleDialog } from './ChapterDraftPanel';
import { ClassifyLayer } from './ClassifyLayer';
import { classifyTarget } from './classifyLabels';
import { SAFE_LINK } from './markdown';
import { PageToolbar } from './PageToolbar';
import { createPreviewController, type PreviewController } from './previewController';
import './preview.css';

interface PreviewPanelProps {
  onGeneratorVisibilityChange: (shown: boolean) => void;
}

const RESIZE_DELAY_MS = 140;

// Keys are left alone while the focus is in a field or a list.
function focusInField(): boolean {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable) return true;
  return el.closest('input, textarea, select, [role="listbox"]') !== null;
}

function handleKey(ctl: PreviewController, e: KeyboardEvent): void {
  if (ctl.drafting.ruleDialogOpen.peek() || focusInField()) return;
  const pdf = ctl.pdf.peek();
  const page = ctl.currentPage.peek();
  const act = (work: () => void): void => {
    e.preventDefault();
    work();
  };
  switch (e.key) {
    case 'ArrowLeft':
      if (pdf && page > 1) act(() => ctl.goToPage(page - 1));
      return;
    case 'ArrowRight':
      if (pdf && page < ctl.pageCount.peek()) act(() => ctl.goToPage(page + 1));
      return;
    case 'ArrowDown':
      if (ctl.currentDocumentId.peek() !== null && !ctl.drawer.open.peek()) act(() => (ctl.drawer.open.value = true));
      return;
    case 'ArrowUp':
    case 'Escape':
      if (ctl.drawer.open.peek()) act(() => (ctl.drawer.open.value = false));
      return;
    case 'b':
    case 'B':
      if (pdf && ctl.drafting.open.peek()) act(() => void ctl.drafting.captureCurrentPage());
      return;
    case 's':
      if ((e.ctrlKey || e.metaKey) && ctl.drafting.open.peek() && ctl.drafting.draftCount.peek() > 0) {
        act(() => void ctl.drafting.saveDrafts());
      }
      return;
  }
}

// A link in the Markdown text never replaces the app's own view. In the
// window the navigation goes on to the shell, which refuses it and hands web
// and mail links to the system's default program; without the shell (the
// browser tests' page) there is nobody to hand it to, so it stops here.
function onMarkdownClick(e: MouseEvent): void {
  const link = e.target instanceof Element ? e.target.closest('a') : null;
  if (!link) return;
  const href = link.getAttribute('href');
  if (href && SAFE_LINK.test(href.trim()) && transport === 'bridge') return;
  e.preventDefault();
}

function EmptyState({ hasDocuments }: { hasDocuments: boolean }) {
  if (!hasDocuments) {
    return (
      <div class="preview-empty">
        <div class="preview-empty-title">导入文件开始工作</div>
      </div>
    );
  }
  return (
    <div class="preview-empty">
      <AppIcon name="document" size={28} />
      <div class="preview-empty-title">从左侧资料池选择文档</div>
      <div class="preview-empty-line">点击文档从第一页打开，点击章节自动跳至对应页，在这里阅读 · 翻页 · 切章 · 分类。</div>
    </div>
  );
}

function NoPreviewCard({ ctl }: { ctl: PreviewController }) {
  const id = ctl.currentDocumentId.value;
  const doc = documentStore.documents.value.find((d) => d.id === id) ?? ctl.openedDocument.value;
  if (!doc) return null;
  return (
    <div class="preview-card">
      <FileIcon size={34} />
      <div class="preview-card-type">{fileTypeLabels[documentFileType(doc)]}</div>
      <div class="preview-card-name">{doc.file_name}</div>
      <div class="preview-card-hint">
        此文件格式暂不支持内嵌预览
        <br />
        可在左侧选中并使用右上角分类操作抽屉对其进行分类
      </div>
    </div>
  );
}

// A PDF that pdf.js could not open: the file and why, never the card of the
// formats without a preview.
function UnreadablePdfCard({ ctl, reason }: { ctl: PreviewController; reason: string }) {
  const id = ctl.currentDocumentId.value;
  const doc = documentStore.documents.value.find((d) => d.id === id) ?? ctl.openedDocument.value;
  if (!doc) return null;
  return (
    <div class="preview-card preview-card-unreadable">
      <FileIcon size={34} />
      <div class="preview-card-type">{fileTypeLabels[documentFileType(doc)]}</div>
      <div class="preview-card-name">{doc.file_name}</div>
      <div class="preview-card-hint">{reason}</div>
    </div>
  );
}

export function PreviewPanel({ onGeneratorVisibilityChange }: PreviewPanelProps) {
  const ctl = useMemo(createPreviewController, []);

  useEffect(() => {
    const disposers: (() => void)[] = [];
    // Whenever another project becomes current, the panel empties itself.
    // When the current project is replaced by its own updated record (an
    // edit, the template applied again) the open document, its page and the
    // drafts stay; only when the reloaded list no longer holds the document
    // is the panel emptied.
    let firstProject = true;
    let projectId = projectStore.currentProject.peek()?.id ?? null;
    let checkAfterReload = false;
    disposers.push(
      effect(() => {
        const id = projectStore.currentProject.value?.id ?? null;
        const same = id !== null && id === projectId;
        projectId = id;
        if (firstProject) firstProject = false;
        else if (same) checkAfterReload = true;
        else {
          checkAfterReload = false;
          untracked(ctl.reset);
        }
      }),
    );
    disposers.push(
      effect(() => {
        const documents = documentStore.documents.value;
        if (!checkAfterReload) return;
        checkAfterReload = false;
        untracked(() => {
          const open = ctl.currentDocumentId.peek();
          if (open !== null && !documents.some((d) => d.id === open)) ctl.reset();
        });
      }),
    );
    // Each raise of the request counter with the source "manual" is one request.
    let handled = documentStore.selectedDocumentRequest.peek();
    disposers.push(
      effect(() => {
        const request = documentStore.selectedDocumentRequest.value;
        if (request === handled) return;
        handled = request;
        untracked(() => {
          const id = documentStore.selectedDocumentId.peek();
          if (id !== null && documentStore.selectedDocumentSource.peek() === 'manual') ctl.openRequested(id);
        });
      }),
    );
    // A newly selected chapter of a PDF opens at its start page.
    let previousSection = sectionStore.selectedSection.peek()?.id ?? null;
    disposers.push(
      effect(() => {
        const section = sectionStore.selectedSection.value;
        const id = section?.id ?? null;
        if (id === previousSection) return;
        previousSection = id;
        if (!section) return;
        untracked(() => {
          const doc = documentStore.documents.peek().find((d) => d.id === section.source_document_id);
          if (!doc || documentFileType(doc) !== 'pdf') return;
          if (ctl.currentDocumentId.peek() === doc.id && ctl.pdf.peek()) ctl.goToPage(section.start_page);
          else {
            documentStore.openDocument(doc.id, 'section');
            void ctl.loadPdfDocument(doc.id, section.start_page);
          }
        });
      }),
    );
    disposers.push(ctl.drafting.watchSaveMode());
    disposers.push(ctl.drafting.watchKeptDrafts());
    // Another document replaces the open one, and with it the drafts.
    disposers.push(
      documentStore.setDraftsAtStake((id) => (id === ctl.currentDocumentId.peek() ? 0 : ctl.drafting.drafts.peek().length)),
    );
    const onKey = (e: KeyboardEvent): void => handleKey(ctl, e);
    window.addEventListener('keydown', onKey);
    disposers.push(() => window.removeEventListener('keydown', onKey));
    return () => {
      for (const dispose of disposers) dispose();
      ctl.reset();
    };
  }, [ctl]);

  // The shell makes room while the drafting panel is shown beside a PDF.
  const pdf = ctl.pdf.value;
  const draftingShown = pdf !== null && ctl.drafting.open.value;
  useEffect(() => {
    onGeneratorVisibilityChange(draftingShown);
  }, [draftingShown, onGeneratorVisibilityChange]);

  // While a PDF is open, a window resize or a change of the reader's own
  // size (the drafting panel shown or hidden, a divider dragged) re-fits once
  // it has settled.
  const readerRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!pdf) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const refitLater = (): void => {
      clearTimeout(timer);
      timer = setTimeout(ctl.refit, RESIZE_DELAY_MS);
    };
    window.addEventListener('resize', refitLater);
    // The first report gives the size at the start; only changes re-fit.
    let seen: { width: number; height: number } | null = null;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (!box) return;
      const changed = seen !== null && (seen.width !== box.width || seen.height !== box.height);
      seen = { width: box.width, height: box.height };
      if (changed) refitLater();
    });
    if (readerRef.current) observer.observe(readerRef.current);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('resize', refitLater);
      observer.disconnect();
    };
  }, [pdf, ctl]);

  const loading = ctl.loading.value;
  const markdown = ctl.markdownHtml.value;
  const unreadable = ctl.unreadableReason.value;
  const currentId = ctl.currentDocumentId.value;
  const documents = documentStore.documents.value;
  const target = classifyTarget(currentId, documents, sectionStore.selectedSection.value);

  let content = null;
  if (pdf) content = null;
  else if (markdown !== null) {
    content = loading ? null : (
      <article
        class="markdown-body"
        onClick={onMarkdownClick}
        onAuxClick={onMarkdownClick}
        dangerouslySetInnerHTML={{ __html: markdown }}
      />
    );
  } else if (currentId !== null && unreadable !== null)
    content = loading ? null : <UnreadablePdfCard ctl={ctl} reason={unreadable} />;
  else if (currentId !== null) content = loading ? null : <NoPreviewCard ctl={ctl} />;
  else content = <EmptyState hasDocuments={documents.length > 0} />;

  return (
    <div class="panel preview-panel" data-panel="preview">
      <div class={draftingShown ? 'preview-stage with-drafting' : 'preview-stage'}>
        {draftingShown ? <ChapterDraftPanel ctl={ctl} /> : null}
        <div
          ref={readerRef}
          class="preview-reader"
          data-loading={loading ? 'true' : 'false'}
          data-rendering={ctl.rendering.value ? 'true' : 'false'}
          data-fit={ctl.fitMode.value}
        >
          <div class={pdf ? 'preview-scroll has-page' : 'preview-scroll'} ref={ctl.setArea}>
            <canvas class="preview-canvas" ref={ctl.setCanvas} hidden={!pdf} />
            {content}
          </div>
          {pdf && ctl.pageProblem.value !== null ? (
            <div class="preview-page-problem" role="alert">
              {ctl.pageProblem.value}
            </div>
          ) : null}
          {pdf ? <PageToolbar ctl={ctl} /> : null}
          {loading && currentId !== null ? (
            <div class="preview-loading" role="status">
              <span class="preview-spinner" aria-hidden="true" />
              <span>加载中…</span>
            </div>
          ) : null}
          {pdf && !loading && ctl.rendering.value ? <div class="preview-rendering">渲染中…</div> : null}
          {target ? <ClassifyLayer ctl={ctl} target={target} /> : null}
        </div>
      </div>
      <DraftRuleDialog d={ctl.drafting} />
    </div>
  );
}
