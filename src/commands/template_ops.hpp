// Template operations shared with other modules.
#pragma once

#include "commands/common.hpp"
#include "commands/records.hpp"

#include <vector>

namespace qs::commands {

// Every rule of the template, enabled or not, by priority descending then id
// ascending; CommandError "获取模板分类规则列表失败: {}" on failure.
std::vector<TemplateClassificationRule> query_template_classification_rules(sql::Pool& pool, Id template_id);

}  // namespace qs::commands
