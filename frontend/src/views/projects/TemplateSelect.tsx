// A choice of template for a project form: "none" first, then every template
// of the store's list by name.
import type { Template } from '../../api/records';

interface TemplateSelectProps {
  templates: Template[];
  value: number | null;
  noneLabel: string;
  onChange: (id: number | null) => void;
  class?: string;
}

export function TemplateSelect({ templates, value, noneLabel, onChange, class: extra }: TemplateSelectProps) {
  return (
    <select
      class={extra}
      aria-label="模板"
      value={value === null ? '' : String(value)}
      onChange={(e) => {
        const text = e.currentTarget.value;
        onChange(text === '' ? null : Number(text));
      }}
    >
      <option value="">{noneLabel}</option>
      {templates.map((t) => (
        <option key={t.id} value={String(t.id)}>
          {t.name}
        </option>
      ))}
    </select>
  );
}
