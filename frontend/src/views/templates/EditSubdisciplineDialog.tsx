// "编辑子专业": a template subdiscipline's name.
import { useState } from 'preact/hooks';
import type { TemplateSubdiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { showFailure, useFields, type ManagerContext } from './templateFields';

export function useEditSubdisciplineDialog({ selectedRef, reloadAfterChange }: ManagerContext) {
  const [editSub, setEditSub] = useState<TemplateSubdiscipline | null>(null);
  const [editSubFields, patchEditSub] = useFields({ name: '' });
  const [savingSub, runSaveSub] = useBusyAction();

  const openEditSub = (s: TemplateSubdiscipline): void => {
    patchEditSub({ name: s.name });
    setEditSub(s);
  };

  const submitEditSub = (): void => {
    const target = editSub;
    const name = editSubFields.name.trim();
    const templateId = selectedRef.current;
    if (!target || !name) return;
    void runSaveSub(async () => {
      try {
        await templateStore.updateTemplateSubdiscipline(target.id, name);
      } catch (err) {
        showFailure(err);
        return;
      }
      setEditSub(null);
      if (templateId !== null) reloadAfterChange(templateId);
    });
  };

  const dialog = editSub ? (
    <InnerDialog
      title="编辑子专业"
      submit="保存"
      canSubmit={editSubFields.name.trim() !== '' && !savingSub}
      onSubmit={submitEditSub}
      onClose={() => setEditSub(null)}
    >
      <input
        type="text"
        class="tm-field"
        placeholder="子专业名称"
        value={editSubFields.name}
        onInput={(e) => patchEditSub({ name: e.currentTarget.value })}
      />
    </InnerDialog>
  ) : null;

  // A deleted subdiscipline, or a deleted discipline, closes the edit dialog
  // open for it.
  const closeFor = (subdisciplineId: number): void => setEditSub((cur) => (cur?.id === subdisciplineId ? null : cur));
  const closeForDiscipline = (disciplineId: number): void =>
    setEditSub((cur) => (cur?.template_discipline_id === disciplineId ? null : cur));

  return { open: openEditSub, closeFor, closeForDiscipline, dialog };
}
