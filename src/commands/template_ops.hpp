// Template operations shared with other modules.
#pragma once

#include "commands/common.hpp"
#include "commands/records.hpp"

#include <string>
#include <vector>

namespace qs::commands {

inline constexpr auto kSelectTemplateSubdiscipline =
    record_select<TemplateSubdiscipline, "FROM template_subdisciplines WHERE id = ?">;

// Every rule of the template, enabled or not, by priority descending then id
// ascending; CommandError "获取模板分类规则列表失败: {}" on failure.
std::vector<TemplateClassificationRule> query_template_classification_rules(sql::Pool& pool, Id template_id);

// The creation routine of create_template: inserts the row and answers the
// record built from the inputs ("创建模板失败: {}").
Template create_template(AppHandle& app, const std::string& name, const OptText& description);

// The template's disciplines by sort_order ("获取模板专业列表失败: {}").
std::vector<TemplateDiscipline> list_template_disciplines(AppHandle& app, Id template_id);

// Adds a discipline after the duplicate-name check, at the template's next
// sort order ("模板专业 '{}' 已存在" and the statements' failure texts).
TemplateDiscipline add_template_discipline(AppHandle& app, Id template_id, const std::string& name,
                                           const OptText& export_folder);

}  // namespace qs::commands
