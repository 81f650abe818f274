// A button with its own "新建项目" dialog: creates a project, optionally from
// a template, and makes it current.
import { useEffect, useState } from 'preact/hooks';
import { reportFailure } from '../../api/platform';
import { templateStore } from '../../stores/templateStore';
import { AppIcon } from '../AppIcon';
import { useBusyAction } from '../busyAction';
import { Modal } from '../Modal';
import { createProjectFromForm, firstTemplateId } from './projectActions';
import { TemplateSelect } from './TemplateSelect';
import './projects.css';

interface NewProjectButtonProps {
  class?: string;
  label?: string;
}

export function NewProjectButton({ class: extra, label = '新建项目' }: NewProjectButtonProps) {
  const templates = templateStore.templates.value;
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [templateId, setTemplateId] = useState<number | null>(null);
  const [creating, runCreate] = useBusyAction();

  useEffect(() => {
    let live = true;
    void firstTemplateId().then((id) => {
      if (live && id !== null) setTemplateId(id);
    });
    return () => {
      live = false;
    };
  }, []);

  const canCreate = name.trim() !== '' && !creating;

  const create = (): void => {
    if (!name.trim()) return;
    void runCreate(async () => {
      try {
        await createProjectFromForm({ name, description, templateId });
        setOpen(false);
        setName('');
        setDescription('');
      } catch (err) {
        reportFailure('创建项目', err);
      }
    });
  };

  const onFieldKey = (e: KeyboardEvent): void => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      create();
    }
  };

  return (
    <>
      <button type="button" class={extra ?? 'btn btn-primary'} onClick={() => setOpen(true)}>
        <AppIcon name="add" size={15} />
        <span>{label}</span>
      </button>
      {open ? (
        <Modal onClose={() => setOpen(false)} class="simple-dialog" labelledBy="new-project-title">
          <div class="dialog-title" id="new-project-title">
            新建项目
          </div>
          <div class="dialog-body">
            <input
              type="text"
              class="pm-field"
              placeholder="项目名称"
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
              onKeyDown={onFieldKey}
            />
            <input
              type="text"
              class="pm-field"
              placeholder="项目描述（可选）"
              value={description}
              onInput={(e) => setDescription(e.currentTarget.value)}
              onKeyDown={onFieldKey}
            />
            <TemplateSelect
              class="pm-field"
              templates={templates}
              value={templateId}
              noneLabel="创建后不绑定模板"
              onChange={setTemplateId}
            />
          </div>
          <div class="dialog-actions">
            <button type="button" class="btn" onClick={() => setOpen(false)}>
              取消
            </button>
            <button type="button" class="btn btn-primary" disabled={!canCreate} onClick={create}>
              {creating ? '创建中...' : '创建并切换'}
            </button>
          </div>
        </Modal>
      ) : null}
    </>
  );
}
