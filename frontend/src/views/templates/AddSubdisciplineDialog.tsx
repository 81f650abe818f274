// "添加子专业": a subdiscipline added to a template discipline.
import { useState } from 'preact/hooks';
import type { TemplateDiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { enterSubmits, showFailure, useFields, type ManagerContext } from './templateFields';

export function useAddSubdisciplineDialog({ reloadAfterChange }: ManagerContext) {
  const [addSubFor, setAddSubFor] = useState<TemplateDiscipline | null>(null);
  const [addSub, patchAddSub, resetAddSub] = useFields({ name: '' });
  const [addingSub, runAddSub] = useBusyAction();

  const openAddSub = (d: TemplateDiscipline): void => setAddSubFor(d);

  const submitAddSub = (): void => {
    const target = addSubFor;
    const name = addSub.name.trim();
    if (!target || !name) return;
    void runAddSub(async () => {
      try {
        await templateStore.addTemplateSubdiscipline(target.id, name);
      } catch (err) {
        showFailure(err);
        return;
      }
      setAddSubFor(null);
      resetAddSub();
      reloadAfterChange(target.template_id);
    });
  };

  const dialog = addSubFor ? (
    <InnerDialog
      title="添加子专业"
      submit="添加"
      canSubmit={addSub.name.trim() !== '' && !addingSub}
      onSubmit={submitAddSub}
      onClose={() => setAddSubFor(null)}
    >
      <input
        type="text"
        class="tm-field"
        placeholder="子专业名称 (如 Transformer)"
        value={addSub.name}
        onInput={(e) => patchAddSub({ name: e.currentTarget.value })}
        onKeyDown={enterSubmits(submitAddSub)}
      />
    </InnerDialog>
  ) : null;

  return { open: openAddSub, dialog };
}
