// The heading-rule dialog "标题识别高级设置": the granularity and the list of
// heading rules, each change stored at once.
import { useState } from 'preact/hooks';
import type { ChapterHeadingRule, HeadingGranularity, HeadingRuleType } from '../../chapters/headings';
import { builtinRuleById } from '../../chapters/headings';
import { settingsStore } from '../../stores/settingsStore';
import { Modal } from '../Modal';
import { Switch } from '../Switch';
import { applyRuleChange, type RuleChange } from '../../settings/uiSettings';
import './ruleSettings.css';

interface ChapterRuleSettingsProps {
  open: boolean;
  busy: boolean;
  onClose: () => void;
}

const granularityOptions: { value: HeadingGranularity; label: string }[] = [
  { value: 'primary_only', label: '优先一级标题' },
  { value: 'allow_secondary', label: '允许二级标题' },
  { value: 'prefer_finer', label: '尽量细分' },
];

// A text field that keeps what is typed while it has the focus.
export function DraftField({
  label,
  value,
  placeholder,
  disabled,
  onChange,
  class: cls = 'rule-field',
}: {
  class?: string;
  label: string;
  value: string;
  placeholder?: string;
  disabled: boolean;
  onChange: (v: string) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type="text"
      class={cls}
      aria-label={label}
      placeholder={placeholder}
      disabled={disabled}
      value={draft ?? value}
      onFocus={() => setDraft(value)}
      onBlur={() => setDraft(null)}
      onInput={(e) => {
        setDraft(e.currentTarget.value);
        onChange(e.currentTarget.value);
      }}
    />
  );
}

function RuleRow({ rule, busy, change }: { rule: ChapterHeadingRule; busy: boolean; change: (c: RuleChange) => void }) {
  const builtin = builtinRuleById(rule.id) !== undefined;
  const locked = busy || builtin;
  return (
    <div class={builtin ? 'rule-row' : 'rule-row is-custom'} data-rule-id={rule.id}>
      <div class="rule-cell rule-switch">
        <Switch
          checked={rule.enabled}
          disabled={busy}
          label="启用"
          text={rule.enabled ? '启用' : '停用'}
          onChange={(v) => change({ kind: 'field', id: rule.id, field: 'enabled', value: v })}
        />
      </div>
      <div class="rule-cell rule-name">
        <DraftField
          label="规则名称"
          value={rule.name}
          disabled={locked}
          onChange={(v) => change({ kind: 'field', id: rule.id, field: 'name', value: v })}
        />
        <div class="rule-example">{rule.example || '填写一个便于识别的示例'}</div>
      </div>
      <div class="rule-cell rule-pattern">
        <DraftField
          label="规则模式"
          value={rule.pattern}
          placeholder={builtin ? '内置匹配模式' : '例如: Scope'}
          disabled={locked}
          onChange={(v) => change({ kind: 'field', id: rule.id, field: 'pattern', value: v })}
        />
      </div>
      <div class="rule-cell rule-type">
        <select
          class="rule-select"
          aria-label="规则类型"
          value={rule.ruleType}
          disabled={locked}
          onChange={(e) =>
            change({ kind: 'field', id: rule.id, field: 'ruleType', value: e.currentTarget.value as HeadingRuleType })
          }
        >
          <option value="prefix">前缀匹配</option>
          <option value="includes">包含关键词</option>
          {builtin ? <option value="regex">内置正则</option> : null}
        </select>
      </div>
      <div class="rule-cell rule-end">
        {builtin ? (
          <span class="rule-tag">默认</span>
        ) : (
          <button
            type="button"
            class="btn btn-small btn-ghost"
            disabled={busy}
            onClick={() => change({ kind: 'delete', id: rule.id })}
          >
            删除
          </button>
        )}
      </div>
    </div>
  );
}

export function ChapterRuleSettings({ open, busy, onClose }: ChapterRuleSettingsProps) {
  if (!open) return null;
  const heading = settingsStore.settings.value.chapterHeadingSettings;
  const change = (c: RuleChange): void => {
    if (busy) return;
    settingsStore.updateSettings({
      chapterHeadingSettings: applyRuleChange(settingsStore.settings.peek().chapterHeadingSettings, c),
    });
  };
  return (
    <Modal onClose={onClose} class={busy ? 'rule-dialog is-busy' : 'rule-dialog'} labelledBy="rule-dialog-title" busy={busy}>
      <div class="rule-head">
        <div class="rule-head-text">
          <h2 class="rule-title" id="rule-dialog-title">
            标题识别高级设置
          </h2>
          <p class="rule-lead">这些设置会保存为默认标题识别偏好，并应用到后续打开的文档，不是当前 PDF 的一次性临时调整。</p>
        </div>
        <button type="button" class="btn" disabled={busy} onClick={onClose}>
          关闭
        </button>
      </div>
      <section class="rule-section">
        <h3 class="rule-section-title">标题层级偏好</h3>
        <p class="rule-section-text">保存默认识别倾向，后续用“标题补全”扫描任意文档时都会沿用。</p>
        <select
          class="rule-select granularity-select"
          aria-label="标题层级偏好"
          value={heading.granularity}
          disabled={busy}
          onChange={(e) => change({ kind: 'granularity', value: e.currentTarget.value as HeadingGranularity })}
        >
          {granularityOptions.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </section>
      <section class="rule-section">
        <div class="rule-section-head">
          <div>
            <h3 class="rule-section-title">规则列表</h3>
            <p class="rule-section-text">
              内置规则用于常见标题格式，只能启停。自定义规则仅支持前缀或包含关键词，避免全量页面执行任意正则。
            </p>
          </div>
          <button type="button" class="btn btn-primary" disabled={busy} onClick={() => change({ kind: 'add' })}>
            新增规则
          </button>
        </div>
        <div class="rule-list">
          {heading.rules.map((rule, i) => (
            <RuleRow key={`${rule.id}:${i}`} rule={rule} busy={busy} change={change} />
          ))}
        </div>
      </section>
    </Modal>
  );
}
