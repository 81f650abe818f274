// "编辑子专业": a template subdiscipline's name.
import type { TemplateSubdiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { useFieldDialog } from './fieldDialog';
import type { ManagerContext } from './templateFields';

export function useEditSubdisciplineDialog({ selectedRef, reloadAfterChange }: ManagerContext) {
  const d = useFieldDialog<{ name: string }, TemplateSubdiscipline>({
    title: '编辑子专业',
    submit: '保存',
    initial: { name: '' },
    fill: (target) => ({ name: target.name }),
    ready: (f) => f.name.trim() !== '',
    change: (f, target) => {
      const templateId = selectedRef.current;
      return async () => {
        await templateStore.updateTemplateSubdiscipline(target.id, f.name.trim());
        return () => {
          if (templateId !== null) reloadAfterChange(templateId);
        };
      };
    },
    body: (text) => text('name', '子专业名称'),
  });

  // A deleted subdiscipline, or a deleted discipline, closes the edit dialog
  // open for it.
  const closeFor = (subdisciplineId: number): void => d.closeIf((target) => target.id === subdisciplineId);
  const closeForDiscipline = (disciplineId: number): void =>
    d.closeIf((target) => target.template_discipline_id === disciplineId);

  return { open: d.open, closeFor, closeForDiscipline, dialog: d.dialog };
}
