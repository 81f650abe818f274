// The drafting panel's bookmarks: the PDF's outline read into the panel,
// and the bookmarks of one level made into chapter drafts.
import { batch, type Signal } from '@preact/signals';
import { errorText } from '../../api/platform';
import { buildChapterDrafts, type ChapterDraft } from '../../chapters/drafts';
import { readPdfOutline, type OutlineEntry } from '../../chapters/pdfReading';
import type { DraftingHost, ScanProgress } from './draftingModel';

export interface DraftOutlineContext {
  host: DraftingHost;
  busy: Signal<boolean>;
  outline: Signal<OutlineEntry[]>;
  level: Signal<string>;
  drafts: Signal<ChapterDraft[]>;
  selectedId: Signal<string | null>;
  setStatus(text: string | null, next?: ScanProgress | null): void;
  // Whether a capture or scan holds the run token (and so the busy flag).
  runActive(): boolean;
}

export function createDraftOutline({
  host,
  busy,
  outline,
  level,
  drafts,
  selectedId,
  setStatus,
  runActive,
}: DraftOutlineContext) {
  async function loadOutline(silent = false): Promise<void> {
    const pdf = host.pdf.peek();
    if (!pdf) return;
    batch(() => {
      busy.value = true;
      if (!silent) setStatus('正在读取 PDF 原生书签…');
    });
    try {
      const entries = await readPdfOutline(pdf);
      if (host.pdf.peek() !== pdf) return;
      batch(() => {
        outline.value = entries;
        level.value = entries.length > 0 ? String(entries[0]!.depth) : '1';
        setStatus(entries.length > 0 ? `检测到 ${entries.length} 个书签节点。` : '未检测到可导入的 PDF 书签。');
      });
    } catch (err) {
      if (host.pdf.peek() !== pdf) return;
      setStatus(`读取书签失败: ${errorText(err)}`);
    } finally {
      // A capture or scan started meanwhile keeps its own busy flag.
      if (host.pdf.peek() === pdf && !runActive()) busy.value = false;
    }
  }

  function importOutlineLevel(): void {
    if (busy.peek()) return;
    const depth = Number(level.peek());
    const points = outline
      .peek()
      .filter((e) => e.depth === depth)
      .map((e) => ({ page: e.page, title: e.title, sourceMeta: `原生书签 L${e.depth}` }));
    const built = buildChapterDrafts(points, host.pageCount.peek(), 'pdf_bookmark');
    batch(() => {
      drafts.value = built;
      selectedId.value = built[0]?.id ?? null;
      setStatus(built.length > 0 ? `已生成 ${built.length} 个章节草稿。` : '所选层级没有可生成的章节。');
    });
  }

  return { loadOutline, importOutlineLevel };
}
