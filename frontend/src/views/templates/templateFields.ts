// What the template manager's parts share: the record types' field types,
// the chapter types' labels and colours, an inner dialog's kept fields, and
// the failure message.
import { useState } from 'preact/hooks';
import { errorText, showMessage } from '../../api/platform';
import type { TemplateClassificationRule, TemplateSectionPattern } from '../../api/records';

export type PatternType = TemplateSectionPattern['section_type'];
export type MatchScope = TemplateClassificationRule['match_scope'];
export type MatchType = TemplateClassificationRule['match_type'];
export type TargetLevel = TemplateClassificationRule['target_level'];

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

// One inner dialog's fields, kept while the dialog is closed by "取消".
export function useFields<T extends object>(
  initial: T,
): [T, (patch: Partial<T> | ((fields: T) => Partial<T>)) => void, () => void] {
  const [fields, setFields] = useState<T>(initial);
  const patch = (p: Partial<T> | ((fields: T) => Partial<T>)): void =>
    setFields((f) => ({ ...f, ...(typeof p === 'function' ? p(f) : p) }));
  return [fields, patch, () => setFields(initial)];
}

export const showFailure = (err: unknown): void => showMessage(errorText(err), 'error');

export function enterSubmits(submit: () => void) {
  return (e: KeyboardEvent): void => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  };
}

// What the inner dialogs need of the manager: the selected template (as it
// is now, also inside a running action) and the reload of its details.
export interface ManagerContext {
  selectedRef: { current: number | null };
  reloadAfterChange: (templateId: number) => void;
}
