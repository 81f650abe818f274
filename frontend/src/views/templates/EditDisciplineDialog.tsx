// "编辑专业": a template discipline's name and export folder.
import type { TemplateDiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { useFieldDialog } from './fieldDialog';
import type { ManagerContext } from './templateFields';

export function useEditDisciplineDialog({ reloadAfterChange }: ManagerContext) {
  const d = useFieldDialog<{ name: string; exportFolder: string }, TemplateDiscipline>({
    title: '编辑专业',
    submit: '保存',
    initial: { name: '', exportFolder: '' },
    fill: (target) => ({ name: target.name, exportFolder: target.export_folder ?? '' }),
    ready: (f) => f.name.trim() !== '',
    change: (f, target) => async () => {
      await templateStore.updateTemplateDiscipline(target.id, f.name.trim(), f.exportFolder.trim() || null);
      return () => reloadAfterChange(target.template_id);
    },
    body: (text) => (
      <>
        {text('name', '专业名称')}
        {text('exportFolder', '导出文件夹（可选）')}
      </>
    ),
  });

  // A deleted discipline closes its edit dialog.
  const closeFor = (disciplineId: number): void => d.closeIf((target) => target.id === disciplineId);

  return { open: d.open, closeFor, dialog: d.dialog };
}
