// "添加章节分类规则": a chapter-name pattern added to the selected template.
import { useState } from 'preact/hooks';
import { templateStore } from '../../stores/templateStore';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { sectionTypeStyles, showFailure, useFields, type ManagerContext, type PatternType } from './templateFields';

export function usePatternDialog({ selectedRef }: ManagerContext) {
  const [patternOpen, setPatternOpen] = useState(false);
  const [pattern, patchPattern, resetPattern] = useFields<{ keyword: string; type: PatternType }>({
    keyword: '',
    type: 'project_level',
  });
  const [addingPattern, runAddPattern] = useBusyAction();

  const submitPattern = (): void => {
    const keyword = pattern.keyword.trim();
    const templateId = selectedRef.current;
    if (!keyword || templateId === null) return;
    void runAddPattern(async () => {
      try {
        await templateStore.addTemplatePattern(templateId, keyword, pattern.type);
        setPatternOpen(false);
        resetPattern();
      } catch (err) {
        showFailure(err);
      }
    });
  };

  const dialog = patternOpen ? (
    <InnerDialog
      title="添加章节分类规则"
      submit="添加"
      canSubmit={pattern.keyword.trim() !== '' && !addingPattern}
      onSubmit={submitPattern}
      onClose={() => setPatternOpen(false)}
    >
      <input
        type="text"
        class="tm-field"
        placeholder="名称关键词 (如 '技术方案')"
        value={pattern.keyword}
        onInput={(e) => patchPattern({ keyword: e.currentTarget.value })}
      />
      <select
        class="tm-field"
        aria-label="章节类型"
        value={pattern.type}
        onChange={(e) => patchPattern({ type: e.currentTarget.value as PatternType })}
      >
        {sectionTypeStyles.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </InnerDialog>
  ) : null;

  return { open: () => setPatternOpen(true), dialog };
}
