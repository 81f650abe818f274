// A button with its own "新建项目" dialog: creates a project, optionally from
// a template, and makes it current.
import { useState } from 'preact/hooks';
import { templateStore } from '../../stores/templateStore';
import { AppIcon } from '../AppIcon';
import { CancelSubmit, SimpleDialog } from '../Modal';
import { TemplateSelect } from './TemplateSelect';
import { useNewProjectForm } from './useNewProjectForm';
import './projects.css';

interface NewProjectButtonProps {
  class?: string;
  label?: string;
}

export function NewProjectButton({ class: extra, label = '新建项目' }: NewProjectButtonProps) {
  const templates = templateStore.templates.value;
  const [open, setOpen] = useState(false);
  const form = useNewProjectForm({ emptyWhen: 'finished', onEmptied: () => setOpen(false) });

  return (
    <>
      <button type="button" class={extra ?? 'btn btn-primary'} onClick={() => setOpen(true)}>
        <AppIcon name="add" size={15} />
        <span>{label}</span>
      </button>
      {open ? (
        <SimpleDialog
          title="新建项目"
          onClose={() => setOpen(false)}
          actions={
            <CancelSubmit
              onCancel={() => setOpen(false)}
              submit={form.creating ? '创建中...' : '创建并切换'}
              canSubmit={form.canCreate}
              onSubmit={form.create}
            />
          }
        >
          <input
            type="text"
            class="pm-field"
            placeholder="项目名称"
            value={form.name}
            onInput={(e) => form.setName(e.currentTarget.value)}
            onKeyDown={form.onFieldKey}
          />
          <input
            type="text"
            class="pm-field"
            placeholder="项目描述（可选）"
            value={form.description}
            onInput={(e) => form.setDescription(e.currentTarget.value)}
            onKeyDown={form.onFieldKey}
          />
          <TemplateSelect
            class="pm-field"
            templates={templates}
            value={form.templateId}
            noneLabel="创建后不绑定模板"
            onChange={form.chooseTemplate}
          />
        </SimpleDialog>
      ) : null}
    </>
  );
}
