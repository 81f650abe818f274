// "编辑章节": a chapter's name and page range. Its classification is shown
// but not changed here.
import { useState } from 'preact/hooks';
import { reportFailure } from '../../api/platform';
import type { Section } from '../../api/records';
import { sectionStore } from '../../stores/sectionStore';
import { CancelSubmit, SimpleDialog } from '../Modal';
import { LevelChip, StatusChip } from './Chips';
import { chapterEditValid, classificationStatusLabels } from './sourceTree';

interface ChapterEditDialogProps {
  section: Section;
  pageCount: number;
  onClose: () => void;
}

export function ChapterEditDialog({ section, pageCount, onClose }: ChapterEditDialogProps) {
  const [name, setName] = useState(section.name);
  const [start, setStart] = useState(String(section.start_page));
  const [end, setEnd] = useState(String(section.end_page));
  const [saving, setSaving] = useState(false);
  const valid = chapterEditValid(name, start, end, pageCount);

  const save = async (): Promise<void> => {
    if (!valid || saving) return;
    setSaving(true);
    try {
      await sectionStore.updateSection(section.id, name, Number(start), Number(end), section.section_type);
      onClose();
    } catch (err) {
      reportFailure('保存', err);
    } finally {
      setSaving(false);
    }
  };

  return (
    <SimpleDialog
      title="编辑章节"
      onClose={onClose}
      actions={<CancelSubmit onCancel={onClose} submit="保存" canSubmit={valid && !saving} onSubmit={() => void save()} />}
    >
      <input
        type="text"
        class="chapter-edit-name"
        placeholder="章节名称"
        aria-label="章节名称"
        value={name}
        onInput={(e) => setName(e.currentTarget.value)}
      />
      <div class="chapter-edit-pages">
        <input
          type="number"
          min={1}
          max={pageCount}
          step={1}
          placeholder="起始页"
          aria-label="起始页"
          value={start}
          onInput={(e) => setStart(e.currentTarget.value)}
        />
        <input
          type="number"
          min={1}
          max={pageCount}
          step={1}
          placeholder="结束页"
          aria-label="结束页"
          value={end}
          onInput={(e) => setEnd(e.currentTarget.value)}
        />
      </div>
      <div class="chapter-edit-class">
        <div class="chapter-edit-class-head">
          <span>当前分类</span>
          <StatusChip
            text={classificationStatusLabels[section.classification_status]}
            status={section.classification_status}
            source={section.classification_source}
          />
          <LevelChip level={section.classification_level} />
        </div>
        <p class="chapter-edit-note">章节分类已独立于编辑逻辑，这里只修改名称和页码范围。</p>
      </div>
    </SimpleDialog>
  );
}
