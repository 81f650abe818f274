// "添加专业": a discipline added to the selected template.
import { useState } from 'preact/hooks';
import { templateStore } from '../../stores/templateStore';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { enterSubmits, showFailure, useFields, type ManagerContext } from './templateFields';

export function useAddDisciplineDialog({ selectedRef, reloadAfterChange }: ManagerContext) {
  const [addDisciplineOpen, setAddDisciplineOpen] = useState(false);
  const [addDiscipline, patchAddDiscipline, resetAddDiscipline] = useFields({ name: '' });
  const [addingDiscipline, runAddDiscipline] = useBusyAction();

  const submitAddDiscipline = (): void => {
    const name = addDiscipline.name.trim();
    const templateId = selectedRef.current;
    if (!name || templateId === null) return;
    void runAddDiscipline(async () => {
      try {
        await templateStore.addTemplateDiscipline(templateId, name, null);
      } catch (err) {
        showFailure(err);
        return;
      }
      setAddDisciplineOpen(false);
      resetAddDiscipline();
      reloadAfterChange(templateId);
    });
  };

  const dialog = addDisciplineOpen ? (
    <InnerDialog
      title="添加专业"
      submit="添加"
      canSubmit={addDiscipline.name.trim() !== '' && !addingDiscipline}
      onSubmit={submitAddDiscipline}
      onClose={() => setAddDisciplineOpen(false)}
    >
      <input
        type="text"
        class="tm-field"
        placeholder="专业名称 (如 电气)"
        value={addDiscipline.name}
        onInput={(e) => patchAddDiscipline({ name: e.currentTarget.value })}
        onKeyDown={enterSubmits(submitAddDiscipline)}
      />
    </InnerDialog>
  ) : null;

  return { open: () => setAddDisciplineOpen(true), dialog };
}
