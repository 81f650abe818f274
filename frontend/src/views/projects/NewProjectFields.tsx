// The fields of a new project (name, description, template), shared by the
// "新建项目" dialog and the project manager.
import type { Template } from '../../api/records';
import { TemplateSelect } from './TemplateSelect';
import type { useNewProjectForm } from './useNewProjectForm';

interface NewProjectFieldsProps {
  form: ReturnType<typeof useNewProjectForm>;
  templates: Template[];
  descriptionPlaceholder: string;
  noneLabel: string;
}

export function NewProjectFields({ form, templates, descriptionPlaceholder, noneLabel }: NewProjectFieldsProps) {
  return (
    <>
      <input
        type="text"
        class="pm-field"
        placeholder="项目名称"
        value={form.name}
        onInput={(e) => form.setName(e.currentTarget.value)}
        onKeyDown={form.onFieldKey}
      />
      <input
        type="text"
        class="pm-field"
        placeholder={descriptionPlaceholder}
        value={form.description}
        onInput={(e) => form.setDescription(e.currentTarget.value)}
        onKeyDown={form.onFieldKey}
      />
      <TemplateSelect
        class="pm-field"
        templates={templates}
        value={form.templateId}
        noneLabel={noneLabel}
        onChange={form.chooseTemplate}
      />
    </>
  );
}
