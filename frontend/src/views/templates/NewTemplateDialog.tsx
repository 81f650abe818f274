// "新建模板": a template's name and description; the created template becomes
// the selected one.
import { useState } from 'preact/hooks';
import { templateStore } from '../../stores/templateStore';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { showFailure, useFields } from './templateFields';

export function useNewTemplateDialog(select: (id: number | null) => void) {
  const [newTemplateOpen, setNewTemplateOpen] = useState(false);
  const [newTemplate, patchNewTemplate, resetNewTemplate] = useFields({ name: '', description: '' });
  const [creatingTemplate, runCreateTemplate] = useBusyAction();

  const createTemplate = (): void => {
    const name = newTemplate.name.trim();
    if (!name) return;
    void runCreateTemplate(async () => {
      try {
        const created = await templateStore.createTemplate(name, newTemplate.description.trim() || null);
        setNewTemplateOpen(false);
        resetNewTemplate();
        select(created.id);
      } catch (err) {
        showFailure(err);
      }
    });
  };

  const dialog = newTemplateOpen ? (
    <InnerDialog
      title="新建模板"
      submit="创建"
      canSubmit={newTemplate.name.trim() !== '' && !creatingTemplate}
      onSubmit={createTemplate}
      onClose={() => setNewTemplateOpen(false)}
    >
      <input
        type="text"
        class="tm-field"
        placeholder="模板名称"
        value={newTemplate.name}
        onInput={(e) => patchNewTemplate({ name: e.currentTarget.value })}
      />
      <input
        type="text"
        class="tm-field"
        placeholder="描述（可选）"
        value={newTemplate.description}
        onInput={(e) => patchNewTemplate({ description: e.currentTarget.value })}
      />
    </InnerDialog>
  ) : null;

  return { open: () => setNewTemplateOpen(true), dialog };
}
