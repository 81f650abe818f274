// The panels and dialogs that the shell hosts and that are filled in with
// their own work: each takes its place and its inputs already.
import { AppIcon } from './AppIcon';
import { Modal, SimpleDialog } from './Modal';
import { useState } from 'preact/hooks';
import { projectStore } from '../stores/projectStore';

export function SourcePanel() {
  return (
    <div class="panel source-panel" data-panel="source">
      <div class="panel-header">源文档</div>
    </div>
  );
}

export function PackageBuilder() {
  return (
    <div class="panel package-builder" data-panel="packages">
      <div class="panel-header">计算文档包</div>
    </div>
  );
}

interface DialogProps {
  onClose: () => void;
}

export function ProjectManager({ onClose }: DialogProps) {
  const count = projectStore.projects.value.length;
  return (
    <Modal onClose={onClose} class="project-manager" labelledBy="project-manager-title">
      <div class="manager-head">
        <div class="manager-title" id="project-manager-title">
          项目 <span class="manager-count">{count} 个项目</span>
        </div>
        <button type="button" class="remove-button" title="关闭" aria-label="关闭" onClick={onClose}>
          <AppIcon name="close" size={13} />
        </button>
      </div>
    </Modal>
  );
}

export function TemplateManager({ onClose }: DialogProps) {
  return (
    <Modal onClose={onClose} class="template-manager" labelledBy="template-manager-title">
      <div class="manager-head">
        <div class="manager-title" id="template-manager-title">
          模板管理
        </div>
        <button type="button" class="remove-button" title="关闭" aria-label="关闭" onClick={onClose}>
          <AppIcon name="close" size={13} />
        </button>
      </div>
    </Modal>
  );
}

interface NewProjectButtonProps {
  class?: string;
  label?: string;
}

export function NewProjectButton({ class: extra, label = '新建项目' }: NewProjectButtonProps) {
  const [open, setOpen] = useState(false);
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
            <button type="button" class="btn" onClick={() => setOpen(false)}>
              取消
            </button>
          }
        />
      ) : null}
    </>
  );
}
