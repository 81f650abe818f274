// The project manager: create a project (optionally from a template) and
// enter it, search, switch, edit, apply the bound template again, delete.
import { useRef, useState } from 'preact/hooks';
import type { Project } from '../../api/records';
import { confirmDialog, reportFailure, showMessage } from '../../api/platform';
import { localDate } from '../../lib/localTime';
import { projectStore } from '../../stores/projectStore';
import { templateStore } from '../../stores/templateStore';
import { AppIcon } from '../AppIcon';
import { useBusyAction } from '../busyAction';
import { CancelSubmit, Modal, SimpleDialog } from '../Modal';
import { filterProjects, reapplyProjectTemplate, templateLabel } from './projectActions';
import { TemplateSelect } from './TemplateSelect';
import { NewProjectFields } from './NewProjectFields';
import { useNewProjectForm } from './useNewProjectForm';
import './projects.css';

interface ProjectManagerProps {
  onClose: () => void;
}

interface EditState {
  project: Project;
  name: string;
  description: string;
  templateId: number | null;
}

export function ProjectManager({ onClose }: ProjectManagerProps) {
  const projects = projectStore.projects.value;
  const current = projectStore.currentProject.value;
  const templates = templateStore.templates.value;

  const [search, setSearch] = useState('');
  const form = useNewProjectForm({ emptyWhen: 'created', onEmptied: () => setSearch('') });
  const [deletingId, setDeletingId] = useState<number | null>(null);
  const deleting = useRef(false);
  const [applying, setApplying] = useState<ReadonlySet<number>>(new Set());
  const applyingRef = useRef(new Set<number>());
  const [edit, setEdit] = useState<EditState | null>(null);

  const visible = filterProjects(projects, search);
  const switchTo = (project: Project): void => {
    if (current?.id === project.id) return;
    projectStore.selectProject(project);
    onClose();
  };

  const applyTemplate = async (project: Project): Promise<void> => {
    if (project.template_id === null || applyingRef.current.has(project.id)) return;
    applyingRef.current.add(project.id);
    setApplying(new Set(applyingRef.current));
    try {
      await reapplyProjectTemplate(project);
      showMessage('模板已绑定并初始化完成');
    } catch (err) {
      reportFailure('应用模板', err);
    } finally {
      applyingRef.current.delete(project.id);
      setApplying(new Set(applyingRef.current));
    }
  };

  const remove = async (project: Project): Promise<void> => {
    if (deleting.current) return;
    deleting.current = true;
    try {
      if (!(await confirmDialog(`确定删除项目「${project.name}」吗？`))) return;
      setDeletingId(project.id);
      try {
        await projectStore.deleteProject(project.id);
      } catch (err) {
        reportFailure('删除项目', err);
      }
    } finally {
      deleting.current = false;
      setDeletingId(null);
    }
  };

  return (
    <Modal onClose={onClose} class="project-manager" labelledBy="project-manager-title">
      <div class="manager-head">
        <div class="manager-title" id="project-manager-title">
          项目 <span class="manager-count">{projects.length} 个项目</span>
        </div>
        <button type="button" class="remove-button" title="关闭" aria-label="关闭" onClick={onClose}>
          <AppIcon name="close" size={13} />
        </button>
      </div>
      <div class="pm-body">
        <section class="pm-create" aria-labelledby="pm-create-heading">
          <div class="pm-caption">新建项目</div>
          <h2 class="pm-heading" id="pm-create-heading">
            创建并进入
          </h2>
          <NewProjectFields form={form} templates={templates} descriptionPlaceholder="描述（可选）" noneLabel="不绑定模板" />
          <button type="button" class="btn btn-primary pm-submit" disabled={!form.canCreate} onClick={form.create}>
            {form.creating ? '创建中...' : '创建并进入'}
          </button>
        </section>
        <section class="pm-list" aria-labelledby="pm-list-caption">
          <div class="pm-list-head">
            <div class="pm-caption" id="pm-list-caption">
              已有项目 <span class="pm-list-count">{visible.length}</span>
            </div>
            <input
              type="text"
              class="pm-search"
              placeholder="搜索名称 / 描述 / ID"
              value={search}
              onInput={(e) => setSearch(e.currentTarget.value)}
            />
          </div>
          <div class="pm-cards">
            {visible.length === 0 ? (
              <div class="pm-empty">
                <AppIcon name="stack" size={48} />
                <div class="pm-empty-title">{projects.length > 0 ? '没有匹配的项目' : '还没有项目'}</div>
                <div class="pm-empty-line">
                  {projects.length > 0 ? '试试换个关键词，或直接创建一个新项目。' : '先创建一个项目开始工作。'}
                </div>
              </div>
            ) : (
              visible.map((p) => (
                <ProjectCard
                  key={p.id}
                  project={p}
                  isCurrent={current?.id === p.id}
                  templateName={p.template_id === null ? null : templateLabel(templates, p.template_id)}
                  deleting={deletingId === p.id}
                  deleteBusy={deletingId !== null}
                  applying={applying.has(p.id)}
                  onSwitch={() => switchTo(p)}
                  onEdit={() =>
                    setEdit({ project: p, name: p.name, description: p.description ?? '', templateId: p.template_id })
                  }
                  onApply={() => void applyTemplate(p)}
                  onDelete={() => void remove(p)}
                />
              ))
            )}
          </div>
        </section>
      </div>
      {edit ? (
        <EditProjectDialog
          state={edit}
          onChange={(patch) => setEdit((s) => (s ? { ...s, ...patch } : s))}
          onClose={() => setEdit(null)}
        />
      ) : null}
    </Modal>
  );
}

interface ProjectCardProps {
  project: Project;
  isCurrent: boolean;
  templateName: string | null;
  deleting: boolean;
  deleteBusy: boolean;
  applying: boolean;
  onSwitch: () => void;
  onEdit: () => void;
  onApply: () => void;
  onDelete: () => void;
}

function ProjectCard(props: ProjectCardProps) {
  const { project, isCurrent, templateName, deleting, deleteBusy, applying } = props;
  // The tool buttons do their own action only.
  const tool = (action: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    action();
  };
  return (
    <div
      class={isCurrent ? 'pm-card is-current' : 'pm-card'}
      aria-current={isCurrent ? 'true' : undefined}
      data-project-id={project.id}
      onClick={props.onSwitch}
    >
      <button
        type="button"
        class="pm-card-main"
        title={isCurrent ? '当前项目' : '点击切换到该项目'}
        disabled={isCurrent}
        onClick={tool(props.onSwitch)}
      >
        <span class="pm-card-title">
          <span class="pm-card-name">{project.name}</span>
          {isCurrent ? <span class="pm-badge">当前</span> : null}
        </span>
        <span class="pm-card-meta">
          <span>ID {project.id}</span>
          {templateName !== null ? <span>模板 {templateName}</span> : null}
          <span>{localDate(project.updated_at)}</span>
        </span>
        {project.description ? <span class="pm-card-description">{project.description}</span> : null}
      </button>
      <div class="pm-card-tools">
        {isCurrent ? null : (
          <button type="button" class="remove-button pm-tool" title="切换" aria-label="切换" onClick={tool(props.onSwitch)}>
            <AppIcon name="next" size={12} />
          </button>
        )}
        <button type="button" class="remove-button pm-tool" title="编辑" aria-label="编辑" onClick={tool(props.onEdit)}>
          <AppIcon name="edit" size={12} />
        </button>
        <button
          type="button"
          class="remove-button pm-tool"
          title="初始化模板"
          aria-label="初始化模板"
          disabled={project.template_id === null || applying}
          onClick={tool(props.onApply)}
        >
          <AppIcon name="reset" size={12} />
        </button>
        <button
          type="button"
          class="remove-button pm-tool pm-tool-danger"
          title={deleting ? '删除中...' : '删除'}
          aria-label={deleting ? '删除中...' : '删除'}
          disabled={deleteBusy}
          onClick={tool(props.onDelete)}
        >
          <AppIcon name="trash" size={12} />
        </button>
      </div>
    </div>
  );
}

interface EditProjectDialogProps {
  state: EditState;
  onChange: (patch: Partial<EditState>) => void;
  onClose: () => void;
}

function EditProjectDialog({ state, onChange, onClose }: EditProjectDialogProps) {
  const templates = templateStore.templates.value;
  const [saving, runSave] = useBusyAction();
  const canSave = state.name.trim() !== '' && !saving;

  const save = (): void => {
    if (!state.name.trim()) return;
    void runSave(async () => {
      try {
        await projectStore.updateProject(state.project.id, state.name.trim(), state.description.trim() || null, state.templateId);
        onClose();
      } catch (err) {
        reportFailure('更新项目', err);
      }
    });
  };

  return (
    <SimpleDialog
      title="编辑项目"
      onClose={onClose}
      class="pm-edit"
      titleClass="pm-edit-title"
      titleAction={
        <button type="button" class="btn btn-ghost btn-small" onClick={onClose}>
          关闭
        </button>
      }
      actions={<CancelSubmit onCancel={onClose} submit="保存" canSubmit={canSave} onSubmit={save} />}
    >
      <p class="pm-edit-line">修改项目名称、描述和绑定模板。</p>
      <input
        type="text"
        class="pm-field"
        placeholder="项目名称"
        value={state.name}
        onInput={(e) => onChange({ name: e.currentTarget.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.isComposing) {
            e.preventDefault();
            save();
          }
        }}
      />
      <input
        type="text"
        class="pm-field"
        placeholder="项目描述（可选）"
        value={state.description}
        onInput={(e) => onChange({ description: e.currentTarget.value })}
      />
      <TemplateSelect
        class="pm-field"
        templates={templates}
        value={state.templateId}
        noneLabel="不绑定模板"
        onChange={(id) => onChange({ templateId: id })}
      />
    </SimpleDialog>
  );
}
