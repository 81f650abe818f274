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
    body: (text) => (
      <>
        {text('name', '模板名称')}
        {text('description', '描述（可选）')}
      </>
    ),
  });
  return { open: () => d.open(null), dialog: d.dialog };
}
