// The template manager "模板管理": templates, their disciplines and
// subdisciplines, document classification rules and chapter-name patterns;
// the data-centre seed and the default template. Each inner dialog keeps its
// own fields and busy flag in its own file.
import { useEffect, useRef, useState } from 'preact/hooks';
import { confirmDialog } from '../../api/platform';
import type { TemplateDiscipline, TemplateSubdiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { AppIcon } from '../AppIcon';
import { useBusyAction } from '../busyAction';
import { Modal } from '../Modal';
import { useAddDisciplineDialog } from './AddDisciplineDialog';
import { useAddSubdisciplineDialog } from './AddSubdisciplineDialog';
import { useEditDisciplineDialog } from './EditDisciplineDialog';
import { useEditSubdisciplineDialog } from './EditSubdisciplineDialog';
import { useNewTemplateDialog } from './NewTemplateDialog';
import { usePatternDialog } from './PatternDialog';
import { useRuleDialog } from './RuleDialog';
import { TemplateDetail } from './TemplateDetail';
import { showFailure, type ManagerContext } from './templateFields';
import './templates.css';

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

  const context: ManagerContext = { selectedRef, reloadAfterChange };
  const newTemplateDialog = useNewTemplateDialog(select);
  const addDisciplineDialog = useAddDisciplineDialog(context);
  const editDisciplineDialog = useEditDisciplineDialog(context);
  const addSubDialog = useAddSubdisciplineDialog(context);
  const editSubDialog = useEditSubdisciplineDialog(context);
  const patternDialog = usePatternDialog(context);
  const ruleDialog = useRuleDialog(context, disciplines, subdisciplineCache);

  const deleteTemplate = async (id: number): Promise<void> => {
    if (!(await confirmDialog('确定删除该模板？'))) return;
    try {
      await templateStore.deleteTemplate(id);
      if (selectedRef.current === id) select(null);
    } catch (err) {
      showFailure(err);
    }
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
    editDisciplineDialog.closeFor(d.id);
    editSubDialog.closeForDiscipline(d.id);
    ruleDialog.patchRuleTargetsAfterDisciplineDelete(d.id, cachedSubIds);
    reloadAfterChange(d.template_id);
  };

  const deleteSub = async (s: TemplateSubdiscipline, templateId: number): Promise<void> => {
    if (!(await confirmDialog(`确定删除子专业“${s.name}”？`))) return;
    try {
      await templateStore.deleteTemplateSubdiscipline(s.id, s.template_discipline_id);
    } catch (err) {
      showFailure(err);
      return;
    }
    editSubDialog.closeFor(s.id);
    ruleDialog.clearSubdisciplineTarget(s.id);
    reloadAfterChange(templateId);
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
          <button type="button" class="btn" onClick={newTemplateDialog.open}>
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
            <TemplateDetail
              disciplines={disciplines}
              subdisciplineCache={subdisciplineCache}
              rules={rules}
              patterns={patterns}
              seeding={seeding}
              on={{
                addDiscipline: addDisciplineDialog.open,
                editDiscipline: editDisciplineDialog.open,
                deleteDiscipline: (d) => void deleteDiscipline(d),
                addSub: addSubDialog.open,
                editSub: editSubDialog.open,
                deleteSub: (s, templateId) => void deleteSub(s, templateId),
                seed,
                addRule: ruleDialog.open,
                addPattern: patternDialog.open,
              }}
            />
          )}
        </div>
      </div>
      <div class="tm-foot">
        <button type="button" class="btn" onClick={onClose}>
          关闭
        </button>
      </div>

      {newTemplateDialog.dialog}
      {addDisciplineDialog.dialog}
      {editDisciplineDialog.dialog}
      {addSubDialog.dialog}
      {editSubDialog.dialog}
      {patternDialog.dialog}
      {ruleDialog.dialog}
    </Modal>
  );
}
