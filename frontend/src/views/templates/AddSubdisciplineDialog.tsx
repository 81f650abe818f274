// "添加子专业": a subdiscipline added to a template discipline.
import type { TemplateDiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { useFieldDialog } from './fieldDialog';
import type { ManagerContext } from './templateFields';

export function useAddSubdisciplineDialog({ reloadAfterChange }: ManagerContext) {
  const d = useFieldDialog<{ name: string }, TemplateDiscipline>({
    title: '添加子专业',
    submit: '添加',
    initial: { name: '' },
    ready: (f) => f.name.trim() !== '',
    change: (f, target) => async () => {
      await templateStore.addTemplateSubdiscipline(target.id, f.name.trim());
      return () => reloadAfterChange(target.template_id);
    },
    body: (text) => text('name', '子专业名称 (如 Transformer)'),
  });
  return { open: d.open, dialog: d.dialog };
}
