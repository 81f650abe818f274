// The chapter drafting panel beside the reader. Its drafting work is built
// separately; here it stands with its head and close button.
import { AppIcon } from '../AppIcon';
import type { PreviewController } from './previewController';

export function ChapterDraftPanel({ ctl }: { ctl: PreviewController }) {
  return (
    <aside class="chapter-draft-panel" aria-label="章节工作台">
      <div class="draft-head">
        <div>
          <div class="draft-title">章节工作台</div>
          <div class="draft-line">从当前 PDF 生成章节边界，审阅后写入左侧章节树。</div>
        </div>
        <button type="button" class="remove-button" aria-label="关闭章节工作台" title="关闭章节工作台" onClick={ctl.drafting.closeDrafting}>
          <AppIcon name="close" size={12} />
        </button>
      </div>
    </aside>
  );
}
