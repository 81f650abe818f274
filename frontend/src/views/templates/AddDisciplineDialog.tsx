// "添加专业": a discipline added to the selected template.
import { templateStore } from '../../stores/templateStore';
import { useFieldDialog } from './fieldDialog';
import type { ManagerContext } from './templateFields';

export function useAddDisciplineDialog({ selectedRef, reloadAfterChange }: ManagerContext) {
  const d = useFieldDialog({
    title: '添加专业',
    submit: '添加',
    initial: { name: '' },
    ready: (f) => f.name.trim() !== '',
    change: (f) => {
      const templateId = selectedRef.current;
      if (templateId === null) return null;
      return async () => {
        await templateStore.addTemplateDiscipline(templateId, f.name.trim(), null);
        return () => reloadAfterChange(templateId);
      };
    },
    body: (text) => text('name', '专业名称 (如 电气)'),
  });
  return { open: () => d.open(null), dialog: d.dialog };
}
