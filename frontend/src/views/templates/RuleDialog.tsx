// "添加文档分类规则": a document classification rule added to the selected
// template, with its scope, match, target level and targets.
import { useState } from 'preact/hooks';
import type { TemplateDiscipline, TemplateSubdiscipline } from '../../api/records';
import { templateStore } from '../../stores/templateStore';
import { useBusyAction } from '../busyAction';
import { InnerDialog } from './InnerDialog';
import { showFailure, useFields, type ManagerContext, type MatchScope, type MatchType, type TargetLevel } from './templateFields';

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

export function useRuleDialog(
  { selectedRef }: ManagerContext,
  disciplines: TemplateDiscipline[],
  subdisciplineCache: Map<number, TemplateSubdiscipline[]>,
) {
  const [ruleOpen, setRuleOpen] = useState(false);
  const [rule, patchRule, resetRule] = useFields<RuleFields>(initialRule);
  const [addingRule, runAddRule] = useBusyAction();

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

  // The rule dialog's targets that named the deleted discipline (or one of
  // its subdisciplines) are cleared.
  const patchRuleTargetsAfterDisciplineDelete = (disciplineId: number, subIds: Set<number>): void => {
    patchRule((r) => {
      if (r.disciplineId === disciplineId) return { disciplineId: null, subdisciplineId: null };
      if (r.subdisciplineId !== null && subIds.has(r.subdisciplineId)) return { subdisciplineId: null };
      return {};
    });
  };
  const clearSubdisciplineTarget = (subdisciplineId: number): void =>
    patchRule((r) => (r.subdisciplineId === subdisciplineId ? { subdisciplineId: null } : {}));

  const ruleSubdisciplines = rule.disciplineId === null ? [] : (subdisciplineCache.get(rule.disciplineId) ?? []);

  const dialog = ruleOpen ? (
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
  ) : null;

  return {
    open: () => setRuleOpen(true),
    patchRuleTargetsAfterDisciplineDelete,
    clearSubdisciplineTarget,
    dialog,
  };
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
