#include "commands/commands.hpp"
#include "commands/template_ops.hpp"

namespace qs::commands {

std::vector<TemplateClassificationRule> query_template_classification_rules(sql::Pool& pool, Id template_id) {
    return db_records<TemplateClassificationRule>(
        pool, "获取模板分类规则列表失败: {}",
        "SELECT id, template_id, name, enabled, priority, match_scope, match_type, keywords, target_level, "
        "target_template_discipline_id, target_template_subdiscipline_id FROM template_classification_rules "
        "WHERE template_id = ? ORDER BY priority DESC, id ASC",
        {template_id});
}

ojson create_template(AppHandle&, Args&) { fail("not implemented"); }

ojson list_templates(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template(AppHandle&, Args&) { fail("not implemented"); }

ojson add_template_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson update_template_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson list_template_disciplines(AppHandle&, Args&) { fail("not implemented"); }

ojson update_template_subdiscipline(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template_subdiscipline(AppHandle&, Args&) { fail("not implemented"); }

ojson add_template_section_pattern(AppHandle&, Args&) { fail("not implemented"); }

ojson list_template_section_patterns(AppHandle&, Args&) { fail("not implemented"); }

ojson ensure_default_template(AppHandle&, Args&) { fail("not implemented"); }

ojson seed_data_center_template(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template_legacy_groups(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
