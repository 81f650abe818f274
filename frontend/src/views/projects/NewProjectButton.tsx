// A button with its own "新建项目" dialog: creates a project, optionally from
// a template, and makes it current.
import { useState } from 'preact/hooks';
import { templateStore } from '../../stores/templateStore';
import { AppIcon } from '../AppIcon';
import { CancelSubmit, SimpleDialog } from '../Modal';
import { NewProjectFields } from './NewProjectFields';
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
          <NewProjectFields
            form={form}
            templates={templates}
            descriptionPlaceholder="项目描述（可选）"
            noneLabel="创建后不绑定模板"
          />
        </SimpleDialog>
      ) : null}
    </>
  );
}
