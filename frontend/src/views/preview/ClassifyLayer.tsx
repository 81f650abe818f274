// The classification badge over the preview and the drawer it unfolds into:
// the open document, or its selected chapter, assigned to the project level,
// a discipline or a subdiscipline, or set back to automatic.
import { useLayoutEffect } from 'preact/hooks';
import { reportFailure } from '../../api/platform';
import { classificationStore } from '../../stores/classificationStore';
import { disciplineStore } from '../../stores/disciplineStore';
import { sectionStore } from '../../stores/sectionStore';
import { AppIcon } from '../AppIcon';
import { levelLabel, statusLook, type ClassifyTarget } from './classifyLabels';
import type { PreviewController } from './previewController';
import './classify.css';

function StatusDot({ color }: { color: string }) {
  return <span class="classify-dot" style={{ background: color }} aria-hidden="true" />;
}

export function ClassifyBadge({ target, onOpen }: { target: ClassifyTarget; onOpen: () => void }) {
  const look = statusLook(target.classification_status);
  return (
    <button type="button" class="classify-badge" title="展开分类操作 (↓) / 关闭 (↑ Esc)" onClick={onOpen}>
      <StatusDot color={look.dot} />
      <span class="classify-badge-level">{levelLabel(target.classification_level)}</span>
      <span class="classify-pill" style={{ background: look.pillBackground, color: look.pillText }}>
        {look.label}
      </span>
      <kbd class="classify-keycap">↓↑</kbd>
    </button>
  );
}

export function ClassifyDrawer({ ctl, target }: { ctl: PreviewController; target: ClassifyTarget }) {
  const { drawer } = ctl;
  const busy = drawer.classifying.value;
  const disciplineId = drawer.disciplineId.value;
  const subdisciplineId = drawer.subdisciplineId.value;
  const disciplines = disciplineStore.disciplines.value;
  // Read so that the list follows the store.
  classificationStore.subdisciplines.value;
  const subdisciplines = disciplineId === null ? [] : classificationStore.subdisciplinesForDiscipline(disciplineId);
  const chosenDiscipline = disciplines.find((d) => d.id === disciplineId) ?? null;
  const chosenSubdiscipline = subdisciplines.find((s) => s.id === subdisciplineId) ?? null;
  const look = statusLook(target.classification_status);
  const manual = target.classification_status === 'manual_confirmed' || target.classification_source === 'manual';
  const isSection = target.kind === 'section';

  // Each action runs with the classifying flag; a failure is shown and
  // leaves the records as they were.
  const run = async (work: () => Promise<unknown>): Promise<void> => {
    if (drawer.classifying.peek()) return;
    drawer.classifying.value = true;
    try {
      await work();
    } catch (err) {
      reportFailure('分类', err);
    } finally {
      drawer.classifying.value = false;
    }
  };

  const classifySection = (level: 'project' | 'discipline' | 'subdiscipline', d: number | null, s: number | null) =>
    run(async () => {
      await sectionStore.updateSectionClassification(target.id, level, d, s);
      await ctl.reloadComputedPackages();
    });

  const toProject = () =>
    isSection ? classifySection('project', null, null) : run(() => classificationStore.assignProject(target.id));
  const toAuto = () =>
    isSection
      ? run(async () => {
          await sectionStore.resetSectionClassification(target.id);
          await ctl.reloadComputedPackages();
        })
      : run(() => classificationStore.resetDocument(target.id));
  const toDiscipline = () => {
    if (disciplineId === null) return;
    if (isSection) void classifySection('discipline', disciplineId, null);
    else void run(() => classificationStore.assignDiscipline(target.id, disciplineId));
  };
  const toSubdiscipline = () => {
    if (disciplineId === null || subdisciplineId === null) return;
    if (isSection) void classifySection('subdiscipline', disciplineId, subdisciplineId);
    else void run(() => classificationStore.assignSubdiscipline(target.id, disciplineId, subdisciplineId));
  };

  const parseChoice = (value: string): number | null => (value === '' ? null : Number(value));

  return (
    <div class="classify-drawer" role="dialog" aria-label="分类操作" aria-busy={busy ? 'true' : undefined}>
      <div class="classify-drawer-head">
        <StatusDot color={look.dot} />
        <span class="classify-drawer-title" title={target.title}>
          {target.title}
        </span>
        <button
          type="button"
          class="remove-button classify-close"
          title="关闭 (Esc)"
          aria-label="关闭 (Esc)"
          onClick={() => {
            drawer.open.value = false;
          }}
        >
          <AppIcon name="close" size={11} />
        </button>
      </div>
      <div class="classify-chips">
        <span class={manual ? 'classify-chip classify-chip-manual' : 'classify-chip classify-chip-auto'}>{look.label}</span>
        <span class="classify-chip classify-chip-level">{levelLabel(target.classification_level)}</span>
      </div>
      <div class="classify-section">
        <div class="classify-section-title">快速指定</div>
        <div class="classify-row">
          <button type="button" class="btn btn-small" disabled={busy} onClick={() => void toProject()}>
            <AppIcon name="building" size={12} />
            <span>项目级</span>
          </button>
          <button type="button" class="btn btn-small" disabled={busy} onClick={() => void toAuto()}>
            <AppIcon name="reset" size={12} />
            <span>恢复自动</span>
          </button>
        </div>
      </div>
      <div class="classify-section">
        <div class="classify-section-title">当前对象</div>
        <div class="classify-object">{isSection ? '章节分类' : '整本文档分类'}</div>
      </div>
      <div class="classify-section">
        <div class="classify-section-title">专业分配</div>
        <div class="classify-row">
          <select
            class="classify-select"
            aria-label="选择专业"
            value={disciplineId === null ? '' : String(disciplineId)}
            onChange={(e) => {
              drawer.disciplineId.value = parseChoice(e.currentTarget.value);
              drawer.subdisciplineId.value = null;
            }}
          >
            <option value="">— 选择专业 —</option>
            {disciplines.map((d) => (
              <option key={d.id} value={String(d.id)}>
                {d.name}
              </option>
            ))}
          </select>
          <button type="button" class="btn btn-small btn-primary" disabled={busy || disciplineId === null} onClick={toDiscipline}>
            确认
          </button>
        </div>
        {disciplineId !== null ? (
          <>
            <div class="classify-row">
              <select
                class="classify-select"
                aria-label="选择子专业"
                value={subdisciplineId === null ? '' : String(subdisciplineId)}
                onChange={(e) => {
                  drawer.subdisciplineId.value = parseChoice(e.currentTarget.value);
                }}
              >
                <option value="">— 选择子专业 —</option>
                {subdisciplines.map((s) => (
                  <option key={s.id} value={String(s.id)}>
                    {s.name}
                  </option>
                ))}
              </select>
              <button
                type="button"
                class="btn btn-small btn-primary"
                disabled={busy || subdisciplineId === null}
                onClick={toSubdiscipline}
              >
                确认
              </button>
            </div>
            <div class="classify-path">
              <AppIcon name="next" size={10} />
              <span>
                {chosenDiscipline?.name ?? ''}
                {subdisciplineId !== null ? ` / ${chosenSubdiscipline?.name ?? ''}` : ''}
              </span>
            </div>
          </>
        ) : null}
      </div>
      {busy ? <div class="classify-saving">保存中…</div> : null}
    </div>
  );
}

// The layer over the reader: the badge, or the drawer while it is open.
export function ClassifyLayer({ ctl, target }: { ctl: PreviewController; target: ClassifyTarget }) {
  const { drawer } = ctl;
  // The choices follow the target whenever it changes or its record is
  // replaced, before the drawer is drawn with them.
  useLayoutEffect(() => {
    drawer.disciplineId.value = target.discipline_id;
    drawer.subdisciplineId.value = target.subdiscipline_id;
  }, [target.kind, target.record]);

  return (
    <div class="classify-layer">
      {drawer.open.value ? (
        <ClassifyDrawer ctl={ctl} target={target} />
      ) : (
        <ClassifyBadge
          target={target}
          onOpen={() => {
            drawer.open.value = true;
          }}
        />
      )}
    </div>
  );
}
