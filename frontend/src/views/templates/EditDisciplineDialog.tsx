// "编辑专业": a template discipline's name and export folder.
import { useState } from 'preact/hooks';
import type { TemplateDiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { showFailure, useFields, type ManagerContext } from './templateFields';

export function useEditDisciplineDialog({ reloadAfterChange }: ManagerContext) {
  const [editDiscipline, setEditDiscipline] = useState<TemplateDiscipline | null>(null);
  const [editDisciplineFields, patchEditDiscipline] = useFields({ name: '', exportFolder: '' });
  const [savingDiscipline, runSaveDiscipline] = useBusyAction();

  const openEditDiscipline = (d: TemplateDiscipline): void => {
    patchEditDiscipline({ name: d.name, exportFolder: d.export_folder ?? '' });
    setEditDiscipline(d);
  };

  const submitEditDiscipline = (): void => {
    const target = editDiscipline;
    const name = editDisciplineFields.name.trim();
    if (!target || !name) return;
    void runSaveDiscipline(async () => {
      try {
        await templateStore.updateTemplateDiscipline(target.id, name, editDisciplineFields.exportFolder.trim() || null);
      } catch (err) {
        showFailure(err);
        return;
      }
      setEditDiscipline(null);
      reloadAfterChange(target.template_id);
    });
  };

  const dialog = editDiscipline ? (
    <InnerDialog
      title="编辑专业"
      submit="保存"
      canSubmit={editDisciplineFields.name.trim() !== '' && !savingDiscipline}
      onSubmit={submitEditDiscipline}
      onClose={() => setEditDiscipline(null)}
    >
      <input
        type="text"
        class="tm-field"
        placeholder="专业名称"
        value={editDisciplineFields.name}
        onInput={(e) => patchEditDiscipline({ name: e.currentTarget.value })}
      />
      <input
        type="text"
        class="tm-field"
        placeholder="导出文件夹（可选）"
        value={editDisciplineFields.exportFolder}
        onInput={(e) => patchEditDiscipline({ exportFolder: e.currentTarget.value })}
      />
    </InnerDialog>
  ) : null;

  // A deleted discipline closes its edit dialog.
  const closeFor = (disciplineId: number): void => setEditDiscipline((cur) => (cur?.id === disciplineId ? null : cur));

  return { open: openEditDiscipline, closeFor, dialog };
}
