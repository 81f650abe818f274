// "添加章节分类规则": a chapter-name pattern added to the selected template.
import { templateStore } from '../../stores/templateStore';
import { useFieldDialog } from './fieldDialog';
import { sectionTypeStyles, type ManagerContext, type PatternType } from './templateFields';

export function usePatternDialog({ selectedRef }: ManagerContext) {
  const d = useFieldDialog<{ keyword: string; type: PatternType }>({
    title: '添加章节分类规则',
    submit: '添加',
    initial: { keyword: '', type: 'project_level' },
    ready: (f) => f.keyword.trim() !== '',
    change: (f) => {
      const templateId = selectedRef.current;
      if (templateId === null) return null;
      return async () => {
        await templateStore.addTemplatePattern(templateId, f.keyword.trim(), f.type);
      };
    },
    body: (text, f, patch) => (
      <>
        {text('keyword', "名称关键词 (如 '技术方案')")}
        <select
          class="tm-field"
          aria-label="章节类型"
          value={f.type}
          onChange={(e) => patch({ type: e.currentTarget.value as PatternType })}
        >
          {sectionTypeStyles.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </>
    ),
  });
  return { open: () => d.open(null), dialog: d.dialog };
}
