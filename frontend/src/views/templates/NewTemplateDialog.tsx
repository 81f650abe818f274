// "新建模板": a template's name and description; the created template becomes
// the selected one.
import { templateStore } from '../../stores/templateStore';
import { useFieldDialog } from './fieldDialog';

export function useNewTemplateDialog(select: (id: number | null) => void) {
  const d = useFieldDialog({
    title: '新建模板',
    submit: '创建',
    initial: { name: '', description: '' },
    ready: (f) => f.name.trim() !== '',
    change: (f) => async () => {
      const created = await templateStore.createTemplate(f.name.trim(), f.description.trim() || null);
      return () => select(created.id);
    },
    body: (f, patch, enter) => (
      <>
        <input
          type="text"
          class="tm-field"
          placeholder="模板名称"
          value={f.name}
          onInput={(e) => patch({ name: e.currentTarget.value })}
          onKeyDown={enter}
        />
        <input
          type="text"
          class="tm-field"
          placeholder="描述（可选）"
          value={f.description}
          onInput={(e) => patch({ description: e.currentTarget.value })}
          onKeyDown={enter}
        />
      </>
    ),
  });
  return { open: () => d.open(null), dialog: d.dialog };
}
