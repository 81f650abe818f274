// The template manager "模板管理": templates, their disciplines and
// subdisciplines, document classification rules and chapter-name patterns;
// the data-centre seed and the default template.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { confirmDialog, errorText, showMessage } from '../../api/platform';
import type {
  TemplateClassificationRule,
  TemplateDiscipline,
  TemplateSectionPattern,
  TemplateSubdiscipline,
} from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { AppIcon } from '../AppIcon';
import { useBusyAction } from '../busyAction';
import { Modal } from '../Modal';
import './templates.css';

type PatternType = TemplateSectionPattern['section_type'];
type MatchScope = TemplateClassificationRule['match_scope'];
type MatchType = TemplateClassificationRule['match_type'];
type TargetLevel = TemplateClassificationRule['target_level'];

// Chapter types: label, chip background, chip text.
export const sectionTypeStyles: [PatternType, string, string, string][] = [
  ['project_level', '项目级', '#dbeafe', '#1d4ed8'],
  ['discipline_shared', '专业共享', '#dcfce7', '#166534'],
  ['discipline_specific', '专业独有', '#ffedd5', '#c2410c'],
];

// A type outside the table shows its own text with the last colours.
export function sectionTypeChip(type: string): { label: string; background: string; color: string } {
  const found = sectionTypeStyles.find(([t]) => t === type) ?? sectionTypeStyles[sectionTypeStyles.length - 1]!;
  const [known, label, background, color] = found;
  return { label: known === type ? label : type, background, color };
}

const scopeOptions: [MatchScope, string][] = [
  ['relative_path', '路径'],
  ['file_name', '文件名'],
];
const matchOptions: [MatchType, string][] = [
  ['contains', '包含'],
  ['starts_with', '前缀'],
  ['equals', '完全相等'],
];
const levelOptions: [TargetLevel, string][] = [
  ['project', '项目级'],
  ['discipline', '专业级'],
  ['subdiscipline', '子专业级'],
];

interface RuleFields {
  keyword: string;
  scope: MatchScope;
  match: MatchType;
  level: TargetLevel;
  disciplineId: number | null;
  subdisciplineId: number | null;
}

const initialRule: RuleFields = {
  keyword: '',
  scope: 'relative_path',
  match: 'contains',
  level: 'discipline',
  disciplineId: null,
  subdisciplineId: null,
};

// One inner dialog's fields, kept while the dialog is closed by "取消".
function useFields<T extends object>(
  initial: T,
): [T, (patch: Partial<T> | ((fields: T) => Partial<T>)) => void, () => void] {
  const [fields, setFields] = useState<T>(initial);
  const patch = (p: Partial<T> | ((fields: T) => Partial<T>)): void =>
    setFields((f) => ({ ...f, ...(typeof p === 'function' ? p(f) : p) }));
  return [fields, patch, () => setFields(initial)];
}

const showFailure = (err: unknown): void => showMessage(errorText(err), 'error');

interface TemplateManagerProps {
  onClose: () => void;
}

export function TemplateManager({ onClose }: TemplateManagerProps) {
  const templates = templateStore.templates.value;
  const disciplineCache = templateStore.templateDisciplines.value;
  const subdisciplineCache = templateStore.templateSubdisciplines.value;
  const patternCache = templateStore.templatePatterns.value;
  const ruleCache = templateStore.templateClassificationRules.value;

  const [selectedId, setSelectedId] = useState<number | null>(null);
  const selectedRef = useRef<number | null>(null);
  const select = (id: number | null): void => {
    selectedRef.current = id;
    setSelectedId(id);
  };

  const [newTemplateOpen, setNewTemplateOpen] = useState(false);
  const [newTemplate, patchNewTemplate, resetNewTemplate] = useFields({ name: '', description: '' });
  const [addDisciplineOpen, setAddDisciplineOpen] = useState(false);
  const [addDiscipline, patchAddDiscipline, resetAddDiscipline] = useFields({ name: '' });
  const [editDiscipline, setEditDiscipline] = useState<TemplateDiscipline | null>(null);
  const [editDisciplineFields, patchEditDiscipline] = useFields({ name: '', exportFolder: '' });
  const [addSubFor, setAddSubFor] = useState<TemplateDiscipline | null>(null);
  const [addSub, patchAddSub, resetAddSub] = useFields({ name: '' });
  const [editSub, setEditSub] = useState<TemplateSubdiscipline | null>(null);
  const [editSubFields, patchEditSub] = useFields({ name: '' });
  const [patternOpen, setPatternOpen] = useState(false);
  const [pattern, patchPattern, resetPattern] = useFields<{ keyword: string; type: PatternType }>({
    keyword: '',
    type: 'project_level',
  });
  const [ruleOpen, setRuleOpen] = useState(false);
  const [rule, patchRule, resetRule] = useFields<RuleFields>(initialRule);

  const [creatingTemplate, runCreateTemplate] = useBusyAction();
  const [addingDiscipline, runAddDiscipline] = useBusyAction();
  const [savingDiscipline, runSaveDiscipline] = useBusyAction();
  const [addingSub, runAddSub] = useBusyAction();
  const [savingSub, runSaveSub] = useBusyAction();
  const [addingPattern, runAddPattern] = useBusyAction();
  const [addingRule, runAddRule] = useBusyAction();
  const [seeding, runSeed] = useBusyAction();
  const [ensuring, runEnsure] = useBusyAction();

  useEffect(() => {
    templateStore.loadTemplates().catch(() => {
      /* the list shows what the store holds */
    });
  }, []);

  // Selects the template and loads its disciplines, then its patterns, rules
  // and the subdisciplines of each discipline together.
  const loadDetails = async (templateId: number): Promise<void> => {
    select(templateId);
    const disciplines = await templateStore.loadTemplateDisciplines(templateId);
    await Promise.all([
      templateStore.loadTemplatePatterns(templateId),
      templateStore.loadTemplateClassificationRules(templateId),
      ...disciplines.map((d) => templateStore.loadTemplateSubdisciplines(d.id)),
    ]);
  };
  const reloadAfterChange = (templateId: number): void => {
    loadDetails(templateId).catch(showFailure);
  };

  const disciplines = selectedId === null ? [] : (disciplineCache.get(selectedId) ?? []);
  const rules = selectedId === null ? [] : (ruleCache.get(selectedId) ?? []);
  const patterns = selectedId === null ? [] : (patternCache.get(selectedId) ?? []);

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

  const deleteTemplate = async (id: number): Promise<void> => {
    if (!(await confirmDialog('确定删除该模板？'))) return;
    try {
      await templateStore.deleteTemplate(id);
      if (selectedRef.current === id) select(null);
    } catch (err) {
      showFailure(err);
    }
  };

  const submitAddDiscipline = (): void => {
    const name = addDiscipline.name.trim();
    const templateId = selectedRef.current;
    if (!name || templateId === null) return;
    void runAddDiscipline(async () => {
      try {
        await templateStore.addTemplateDiscipline(templateId, name, null);
      } catch (err) {
        showFailure(err);
        return;
      }
      setAddDisciplineOpen(false);
      resetAddDiscipline();
      reloadAfterChange(templateId);
    });
  };

  const openEditDiscipline = (d: TemplateDiscipline): void => {
    patchEditDiscipline({ name: d.name, exportFolder: d.export_folder ?? '' });
    setEditDiscipline(d);
  };

  const submitEditDiscipline = (): void => {
    const target = editDiscipline;
    const name = editDisciplineFields.name.trim();
    if (!target || !name) return;
    void runSaveDiscipline(async () => {
      try {
        await templateStore.updateTemplateDiscipline(target.id, name, editDisciplineFields.exportFolder.trim() || null);
      } catch (err) {
        showFailure(err);
        return;
      }
      setEditDiscipline(null);
      reloadAfterChange(target.template_id);
    });
  };

  const deleteDiscipline = async (d: TemplateDiscipline): Promise<void> => {
    if (!(await confirmDialog(`确定删除专业“${d.name}”？该专业下的子专业也会一并删除。`))) return;
    const cachedSubIds = new Set((templateStore.templateSubdisciplines.value.get(d.id) ?? []).map((s) => s.id));
    try {
      await templateStore.deleteTemplateDiscipline(d.id);
    } catch (err) {
      showFailure(err);
      return;
    }
    setEditDiscipline((cur) => (cur?.id === d.id ? null : cur));
    setEditSub((cur) => (cur?.template_discipline_id === d.id ? null : cur));
    patchRuleTargetsAfterDisciplineDelete(d.id, cachedSubIds);
    reloadAfterChange(d.template_id);
  };

  // The rule dialog's targets that named the deleted discipline (or one of
  // its subdisciplines) are cleared.
  const patchRuleTargetsAfterDisciplineDelete = (disciplineId: number, subIds: Set<number>): void => {
    patchRule((r) => {
      if (r.disciplineId === disciplineId) return { disciplineId: null, subdisciplineId: null };
      if (r.subdisciplineId !== null && subIds.has(r.subdisciplineId)) return { subdisciplineId: null };
      return {};
    });
  };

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

  const openEditSub = (s: TemplateSubdiscipline): void => {
    patchEditSub({ name: s.name });
    setEditSub(s);
  };

  const submitEditSub = (): void => {
    const target = editSub;
    const name = editSubFields.name.trim();
    const templateId = selectedRef.current;
    if (!target || !name) return;
    void runSaveSub(async () => {
      try {
        await templateStore.updateTemplateSubdiscipline(target.id, name);
      } catch (err) {
        showFailure(err);
        return;
      }
      setEditSub(null);
      if (templateId !== null) reloadAfterChange(templateId);
    });
  };

  const deleteSub = async (s: TemplateSubdiscipline, templateId: number): Promise<void> => {
    if (!(await confirmDialog(`确定删除子专业“${s.name}”？`))) return;
    try {
      await templateStore.deleteTemplateSubdiscipline(s.id, s.template_discipline_id);
    } catch (err) {
      showFailure(err);
      return;
    }
    setEditSub((cur) => (cur?.id === s.id ? null : cur));
    patchRule((r) => (r.subdisciplineId === s.id ? { subdisciplineId: null } : {}));
    reloadAfterChange(templateId);
  };

  const submitPattern = (): void => {
    const keyword = pattern.keyword.trim();
    const templateId = selectedRef.current;
    if (!keyword || templateId === null) return;
    void runAddPattern(async () => {
      try {
        await templateStore.addTemplatePattern(templateId, keyword, pattern.type);
        setPatternOpen(false);
        resetPattern();
      } catch (err) {
        showFailure(err);
      }
    });
  };

  const submitRule = (): void => {
    const keyword = rule.keyword.trim();
    const templateId = selectedRef.current;
    if (!keyword || templateId === null) return;
    void runAddRule(async () => {
      try {
        await templateStore.addTemplateClassificationRule(templateId, {
          name: keyword,
          keywords: keyword,
          matchScope: rule.scope,
          matchType: rule.match,
          targetLevel: rule.level,
          targetTemplateDisciplineId: rule.level === 'project' ? null : rule.disciplineId,
          targetTemplateSubdisciplineId: rule.level === 'subdiscipline' ? rule.subdisciplineId : null,
        });
        setRuleOpen(false);
        resetRule();
      } catch (err) {
        showFailure(err);
      }
    });
  };

  const seed = (): void => {
    const templateId = selectedRef.current;
    if (templateId === null) return;
    void runSeed(async () => {
      try {
        await templateStore.seedDataCenterTemplate(templateId);
        await loadDetails(templateId);
      } catch (err) {
        showFailure(err);
      }
    });
  };

  const ensureDefault = (): void => {
    void runEnsure(async () => {
      try {
        const template = await templateStore.ensureDefaultTemplate();
        await loadDetails(template.id);
      } catch (err) {
        showFailure(err);
      }
    });
  };

  const ruleSubdisciplines = rule.disciplineId === null ? [] : (subdisciplineCache.get(rule.disciplineId) ?? []);

  return (
    <Modal onClose={onClose} class="template-manager" labelledBy="template-manager-title">
      <div class="tm-head">
        <div class="tm-head-text">
          <div class="manager-title" id="template-manager-title">
            模板管理
          </div>
          <div class="tm-head-line">管理模板、专业、子专业和分类规则。系统会自动保留默认的「数据中心机电」模板。</div>
        </div>
        <div class="tm-head-actions">
          <button type="button" class="btn" onClick={() => setNewTemplateOpen(true)}>
            新建模板
          </button>
          <button type="button" class="btn btn-primary" disabled={ensuring} onClick={ensureDefault}>
            生成核心模板
          </button>
        </div>
      </div>
      <div class="tm-body">
        <nav class="tm-list" aria-labelledby="tm-list-title">
          <div class="tm-section-title" id="tm-list-title">
            模板列表
          </div>
          {templates.length === 0 ? (
            <div class="tm-empty">默认模板会自动生成；如果需要扩展，可以继续新建模板或生成核心模板。</div>
          ) : (
            <ul class="tm-items">
              {templates.map((t) => (
                <li
                  key={t.id}
                  class={t.id === selectedId ? 'tm-item is-active' : 'tm-item'}
                  data-template-id={t.id}
                  onClick={() => void loadDetails(t.id).catch(() => undefined)}
                >
                  <button
                    type="button"
                    class="tm-item-name"
                    aria-current={t.id === selectedId ? 'true' : undefined}
                    onClick={(e) => {
                      e.stopPropagation();
                      void loadDetails(t.id).catch(() => undefined);
                    }}
                  >
                    {t.name}
                  </button>
                  <button
                    type="button"
                    class="remove-button"
                    aria-label={`删除模板 ${t.name}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      void deleteTemplate(t.id);
                    }}
                  >
                    <AppIcon name="close" size={11} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
        <div class="tm-detail">
          {selectedId === null ? (
            <div class="tm-placeholder">选择左侧模板查看详情</div>
          ) : (
            <>
              <DetailCard title="产品/专业" action="添加专业" onAction={() => setAddDisciplineOpen(true)}>
                {disciplines.length === 0 ? (
                  <div class="tm-empty">暂无专业</div>
                ) : (
                  <div class="tm-disciplines">
                    {disciplines.map((d) => (
                      <div class="tm-discipline" key={d.id} data-discipline-id={d.id}>
                        <div class="tm-discipline-head">
                          <div class="tm-discipline-text">
                            <div class="tm-discipline-name">{d.name}</div>
                            {d.export_folder ? <div class="tm-discipline-folder">{d.export_folder}</div> : null}
                          </div>
                          <button
                            type="button"
                            class="remove-button tm-edit"
                            title="编辑专业"
                            aria-label={`编辑专业 ${d.name}`}
                            onClick={() => openEditDiscipline(d)}
                          >
                            <AppIcon name="edit" size={11} />
                          </button>
                          <button
                            type="button"
                            class="remove-button"
                            title="删除专业"
                            aria-label={`删除专业 ${d.name}`}
                            onClick={() => void deleteDiscipline(d)}
                          >
                            <AppIcon name="trash" size={11} />
                          </button>
                        </div>
                        <div class="tm-chips">
                          {(subdisciplineCache.get(d.id) ?? []).map((s) => (
                            <span class="tm-chip" key={s.id}>
                              <span class="tm-chip-name">{s.name}</span>
                              <button
                                type="button"
                                class="tm-chip-button tm-edit"
                                title="编辑子专业"
                                aria-label={`编辑子专业 ${s.name}`}
                                onClick={() => openEditSub(s)}
                              >
                                <AppIcon name="edit" size={11} />
                              </button>
                              <button
                                type="button"
                                class="tm-chip-button"
                                title="删除子专业"
                                aria-label={`删除子专业 ${s.name}`}
                                onClick={() => void deleteSub(s, d.template_id)}
                              >
                                <AppIcon name="trash" size={11} />
                              </button>
                            </span>
                          ))}
                          <button type="button" class="btn btn-ghost btn-small" onClick={() => openAddSub(d)}>
                            + 子专业
                          </button>
                        </div>
                      </div>
                    ))}
                  </div>
                )}
                <div class="tm-seed-row">
                  <button type="button" class="btn btn-small" disabled={seeding} onClick={seed}>
                    补齐核心设备
                  </button>
                </div>
              </DetailCard>
              <DetailCard title="文档分类规则" action="添加规则" onAction={() => setRuleOpen(true)}>
                {rules.length === 0 ? (
                  <div class="tm-empty">暂无规则</div>
                ) : (
                  <div class="tm-rules">
                    {rules.map((r) => (
                      <div class="tm-rule" key={r.id}>
                        <div class="tm-rule-title">{r.keywords}</div>
                        <div class="tm-rule-line">
                          {r.match_scope} · {r.match_type} · {r.target_level} · P{r.priority}
                        </div>
                      </div>
                    ))}
                  </div>
                )}
              </DetailCard>
              <DetailCard title="章节分类规则" action="添加规则" onAction={() => setPatternOpen(true)}>
                {patterns.length === 0 ? (
                  <div class="tm-empty">暂无章节规则</div>
                ) : (
                  <div class="tm-patterns">
                    {patterns.map((p) => {
                      const chip = sectionTypeChip(p.section_type);
                      return (
                        <div class="tm-pattern" key={p.id}>
                          <span class="tm-pattern-keyword">"{p.name_keyword}"</span>
                          <span class="tm-type-chip" style={{ background: chip.background, color: chip.color }}>
                            {chip.label}
                          </span>
                        </div>
                      );
                    })}
                  </div>
                )}
              </DetailCard>
            </>
          )}
        </div>
      </div>
      <div class="tm-foot">
        <button type="button" class="btn" onClick={onClose}>
          关闭
        </button>
      </div>

      {newTemplateOpen ? (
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
      ) : null}

      {addDisciplineOpen ? (
        <InnerDialog
          title="添加专业"
          submit="添加"
          canSubmit={addDiscipline.name.trim() !== '' && !addingDiscipline}
          onSubmit={submitAddDiscipline}
          onClose={() => setAddDisciplineOpen(false)}
        >
          <input
            type="text"
            class="tm-field"
            placeholder="专业名称 (如 电气)"
            value={addDiscipline.name}
            onInput={(e) => patchAddDiscipline({ name: e.currentTarget.value })}
            onKeyDown={enterSubmits(submitAddDiscipline)}
          />
        </InnerDialog>
      ) : null}

      {editDiscipline ? (
        <InnerDialog
          title="编辑专业"
          submit="保存"
          canSubmit={editDisciplineFields.name.trim() !== '' && !savingDiscipline}
          onSubmit={submitEditDiscipline}
          onClose={() => setEditDiscipline(null)}
        >
          <input
            type="text"
            class="tm-field"
            placeholder="专业名称"
            value={editDisciplineFields.name}
            onInput={(e) => patchEditDiscipline({ name: e.currentTarget.value })}
          />
          <input
            type="text"
            class="tm-field"
            placeholder="导出文件夹（可选）"
            value={editDisciplineFields.exportFolder}
            onInput={(e) => patchEditDiscipline({ exportFolder: e.currentTarget.value })}
          />
        </InnerDialog>
      ) : null}

      {addSubFor ? (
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
      ) : null}

      {editSub ? (
        <InnerDialog
          title="编辑子专业"
          submit="保存"
          canSubmit={editSubFields.name.trim() !== '' && !savingSub}
          onSubmit={submitEditSub}
          onClose={() => setEditSub(null)}
        >
          <input
            type="text"
            class="tm-field"
            placeholder="子专业名称"
            value={editSubFields.name}
            onInput={(e) => patchEditSub({ name: e.currentTarget.value })}
          />
        </InnerDialog>
      ) : null}

      {patternOpen ? (
        <InnerDialog
          title="添加章节分类规则"
          submit="添加"
          canSubmit={pattern.keyword.trim() !== '' && !addingPattern}
          onSubmit={submitPattern}
          onClose={() => setPatternOpen(false)}
        >
          <input
            type="text"
            class="tm-field"
            placeholder="名称关键词 (如 '技术方案')"
            value={pattern.keyword}
            onInput={(e) => patchPattern({ keyword: e.currentTarget.value })}
          />
          <select
            class="tm-field"
            aria-label="章节类型"
            value={pattern.type}
            onChange={(e) => patchPattern({ type: e.currentTarget.value as PatternType })}
          >
            {sectionTypeStyles.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </InnerDialog>
      ) : null}

      {ruleOpen ? (
        <InnerDialog
          title="添加文档分类规则"
          submit="添加"
          canSubmit={rule.keyword.trim() !== '' && !addingRule}
          onSubmit={submitRule}
          onClose={() => setRuleOpen(false)}
        >
          <input
            type="text"
            class="tm-field"
            placeholder="关键词"
            value={rule.keyword}
            onInput={(e) => patchRule({ keyword: e.currentTarget.value })}
          />
          <div class="tm-field-row">
            <Choice label="匹配范围" value={rule.scope} options={scopeOptions} onChange={(scope) => patchRule({ scope })} />
            <Choice label="匹配方式" value={rule.match} options={matchOptions} onChange={(match) => patchRule({ match })} />
            <Choice label="目标层级" value={rule.level} options={levelOptions} onChange={(level) => patchRule({ level })} />
          </div>
          {rule.level !== 'project' ? (
            <select
              class="tm-field"
              aria-label="目标专业"
              value={rule.disciplineId === null ? '' : String(rule.disciplineId)}
              onChange={(e) => {
                const text = e.currentTarget.value;
                patchRule({ disciplineId: text === '' ? null : Number(text), subdisciplineId: null });
              }}
            >
              <option value="">选择专业</option>
              {disciplines.map((d) => (
                <option key={d.id} value={String(d.id)}>
                  {d.name}
                </option>
              ))}
            </select>
          ) : null}
          {rule.level === 'subdiscipline' && rule.disciplineId !== null ? (
            <select
              class="tm-field"
              aria-label="目标子专业"
              value={rule.subdisciplineId === null ? '' : String(rule.subdisciplineId)}
              onChange={(e) => {
                const text = e.currentTarget.value;
                patchRule({ subdisciplineId: text === '' ? null : Number(text) });
              }}
            >
              <option value="">选择子专业</option>
              {ruleSubdisciplines.map((s) => (
                <option key={s.id} value={String(s.id)}>
                  {s.name}
                </option>
              ))}
            </select>
          ) : null}
        </InnerDialog>
      ) : null}
    </Modal>
  );
}

function enterSubmits(submit: () => void) {
  return (e: KeyboardEvent): void => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  };
}

function DetailCard({
  title,
  action,
  onAction,
  children,
}: {
  title: string;
  action: string;
  onAction: () => void;
  children: ComponentChildren;
}) {
  return (
    <section class="tm-card" aria-label={title}>
      <div class="tm-card-head">
        <div class="tm-section-title">{title}</div>
        <button type="button" class="btn btn-small" onClick={onAction}>
          {action}
        </button>
      </div>
      {children}
    </section>
  );
}

function Choice<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: [T, string][];
  onChange: (value: T) => void;
}) {
  return (
    <select class="tm-field" aria-label={label} value={value} onChange={(e) => onChange(e.currentTarget.value as T)}>
      {options.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  );
}

// An inner dialog: title, fields, "取消" and the submit button. "取消" or a
// click outside closes it and keeps its fields.
function InnerDialog({
  title,
  submit,
  canSubmit,
  onSubmit,
  onClose,
  children,
}: {
  title: string;
  submit: string;
  canSubmit: boolean;
  onSubmit: () => void;
  onClose: () => void;
  children: ComponentChildren;
}) {
  const id = `tm-dialog-${title}`;
  return (
    <Modal onClose={onClose} class="simple-dialog tm-inner" labelledBy={id}>
      <div class="dialog-title" id={id}>
        {title}
      </div>
      <div class="dialog-body">{children}</div>
      <div class="dialog-actions">
        <button type="button" class="btn" onClick={onClose}>
          取消
        </button>
        <button type="button" class="btn btn-primary" disabled={!canSubmit} onClick={onSubmit}>
          {submit}
        </button>
      </div>
    </Modal>
  );
}
