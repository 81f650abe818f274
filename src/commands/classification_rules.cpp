// Entry points of the template subdiscipline and classification-rule commands;
// the operations live in the template module.
#include "commands/commands.hpp"
#include "commands/template_ops.hpp"

namespace qs::commands {

ojson add_template_subdiscipline(AppHandle& app, Args& args) {
    auto template_discipline_id = args.i64("templateDisciplineId");
    auto name = args.text("name");
    sql::Pool pool = get_db_pool(app);
    return insert_template_subdiscipline(pool, template_discipline_id, name).to_json();
}

JsonText list_template_subdisciplines(AppHandle& app, Args& args) {
    auto template_discipline_id = args.i64("templateDisciplineId");
    sql::Pool pool = get_db_pool(app);
    return template_subdisciplines_json(pool, template_discipline_id);
}

ojson add_template_classification_rule(AppHandle& app, Args& args) {
    NewClassificationRule rule;
    rule.template_id = args.i64("templateId");
    rule.name = args.text("name");
    rule.enabled = args.opt_i64("enabled");
    rule.priority = args.opt_i64("priority");
    rule.match_scope = args.text("matchScope");
    rule.match_type = args.text("matchType");
    rule.keywords = args.text("keywords");
    rule.target_level = args.text("targetLevel");
    rule.target_template_discipline_id = args.opt_i64("targetTemplateDisciplineId");
    rule.target_template_subdiscipline_id = args.opt_i64("targetTemplateSubdisciplineId");
    sql::Pool pool = get_db_pool(app);
    return insert_template_classification_rule(pool, rule).to_json();
}

JsonText list_template_classification_rules(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    sql::Pool pool = get_db_pool(app);
    return template_classification_rules_json(pool, template_id);
}

}  // namespace qs::commands
