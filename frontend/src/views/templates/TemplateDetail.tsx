// The detail of the selected template in the template manager: its
// disciplines with their subdisciplines, its document classification rules
// and its chapter patterns, each in a card with its add button.
import type { ComponentChildren } from 'preact';
import type {
  TemplateClassificationRule,
  TemplateDiscipline,
  TemplateSectionPattern,
  TemplateSubdiscipline,
} from '../../api/records';
import { AppIcon } from '../AppIcon';
import { sectionTypeChip } from './templateFields';

export interface TemplateDetailActions {
  addDiscipline: () => void;
  editDiscipline: (d: TemplateDiscipline) => void;
  deleteDiscipline: (d: TemplateDiscipline) => void;
  addSub: (d: TemplateDiscipline) => void;
  editSub: (s: TemplateSubdiscipline) => void;
  deleteSub: (s: TemplateSubdiscipline, templateId: number) => void;
  seed: () => void;
  addRule: () => void;
  addPattern: () => void;
}

interface TemplateDetailProps {
  disciplines: TemplateDiscipline[];
  subdisciplineCache: Map<number, TemplateSubdiscipline[]>;
  rules: TemplateClassificationRule[];
  patterns: TemplateSectionPattern[];
  seeding: boolean;
  on: TemplateDetailActions;
}

export function TemplateDetail({ disciplines, subdisciplineCache, rules, patterns, seeding, on }: TemplateDetailProps) {
  return (
    <>
      <DetailCard title="产品/专业" action="添加专业" onAction={on.addDiscipline}>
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
                    onClick={() => on.editDiscipline(d)}
                  >
                    <AppIcon name="edit" size={11} />
                  </button>
                  <button
                    type="button"
                    class="remove-button"
                    title="删除专业"
                    aria-label={`删除专业 ${d.name}`}
                    onClick={() => on.deleteDiscipline(d)}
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
                        onClick={() => on.editSub(s)}
                      >
                        <AppIcon name="edit" size={11} />
                      </button>
                      <button
                        type="button"
                        class="tm-chip-button"
                        title="删除子专业"
                        aria-label={`删除子专业 ${s.name}`}
                        onClick={() => on.deleteSub(s, d.template_id)}
                      >
                        <AppIcon name="trash" size={11} />
                      </button>
                    </span>
                  ))}
                  <button type="button" class="btn btn-ghost btn-small" onClick={() => on.addSub(d)}>
                    + 子专业
                  </button>
                </div>
              </div>
            ))}
          </div>
        )}
        <div class="tm-seed-row">
          <button type="button" class="btn btn-small" disabled={seeding} onClick={on.seed}>
            补齐核心设备
          </button>
        </div>
      </DetailCard>
      <DetailCard title="文档分类规则" action="添加规则" onAction={on.addRule}>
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
      <DetailCard title="章节分类规则" action="添加规则" onAction={on.addPattern}>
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
  );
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
