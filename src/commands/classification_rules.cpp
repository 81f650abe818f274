// The classification rules of a template: keyword rules that place a
// document at the project, a template discipline or a template
// subdiscipline.
#include "commands/commands.hpp"
#include "commands/template_ops.hpp"
#include "commands/unicode_text.hpp"

namespace qs::commands {

namespace {

// Shared by both readers of the rules, so the JSON reply and the records fail with one text and
// come in one order.
constexpr const char* kListTemplateRulesFailure = "获取模板分类规则列表失败: {}";
// Higher priority comes first, ties go by id: ids 1, 2, 3 with priorities 50, 80, 50 come out as
// 2, 1, 3.
constexpr auto kSelectTemplateRules = record_select<
    TemplateClassificationRule, "FROM template_classification_rules WHERE template_id = ? ORDER BY priority DESC, id">;

// The reply of list_template_classification_rules.
JsonText template_classification_rules_json(sql::Pool& pool, Id template_id) {
    return db_records_json<TemplateClassificationRule>(pool, kListTemplateRulesFailure, kSelectTemplateRules, {template_id});
}

// The arguments of a new classification rule as decoded.
struct NewClassificationRule {
    Id template_id;
    std::string name;
    // Empty when not sent; insert_template_classification_rule then stores 1 here and 50 for the
    // priority.
    OptId enabled;
    OptId priority;
    std::string match_scope;
    std::string match_type;
    std::string keywords;
    std::string target_level;
    OptId target_template_discipline_id;
    OptId target_template_subdiscipline_id;
};

// Adds a classification rule after its checks.
TemplateClassificationRule insert_template_classification_rule(sql::Pool& pool, const NewClassificationRule& in) {
    // Defaults are filled in before the check of `enabled`, so only a value that was sent can fail
    // it.
    std::int64_t enabled = in.enabled.value_or(1);
    std::int64_t priority = in.priority.value_or(50);
    if (enabled != 0 && enabled != 1) fail("enabled 只能为 0 或 1");
    if (in.match_scope != "file_name" && in.match_scope != "relative_path") fail("match_scope 无效");
    if (in.match_type != "contains" && in.match_type != "starts_with" && in.match_type != "equals") fail("match_type 无效");

    // The level decides which targets must or may be present; whether the present ones exist is
    // checked afterwards, in the same way for each level.
    const bool has_discipline = in.target_template_discipline_id.has_value();
    const bool has_subdiscipline = in.target_template_subdiscipline_id.has_value();
    if (in.target_level == "project") {
        // Any combination of targets; the given ones are checked below.
    } else if (in.target_level == "discipline") {
        if (!has_discipline) fail("专业级规则必须提供目标模板专业");
        if (has_subdiscipline) fail("专业级规则不能提供目标模板子专业");
    } else if (in.target_level == "subdiscipline") {
        if (!has_discipline || !has_subdiscipline) fail("子专业级规则必须提供目标模板专业和子专业");
    } else {
        fail("target_level 无效");
    }

    if (is_blank(in.keywords)) fail("keywords 不能为空");

    // Counting by both id and template makes a discipline of another template fail like one that
    // does not exist.
    if (has_discipline) {
        std::int64_t n = db_scalar(pool, "检查模板专业失败: {}",
                                   "SELECT COUNT(*) FROM template_disciplines WHERE id = ? AND template_id = ?",
                                   {*in.target_template_discipline_id, in.template_id});
        if (n == 0) fail("目标模板专业不存在");
    }
    // The template is not compared here: a subdiscipline that matches the discipline checked above
    // belongs to the template through it.
    if (has_subdiscipline) {
        auto sub = db_opt_record<TemplateSubdiscipline>(pool, "检查模板子专业失败: {}", kSelectTemplateSubdiscipline,
                                                        {*in.target_template_subdiscipline_id});
        if (!sub) fail("目标模板子专业不存在");
        // Level "project" with a subdiscipline but no discipline gets this far and is refused
        // here. Testing has_discipline first also keeps the empty optional from being read.
        if (!has_discipline || sub->template_discipline_id != *in.target_template_discipline_id)
            fail("目标模板子专业不属于指定模板专业");
    }

    // The ten placeholders are bound by position, so the values must keep the order of the column
    // list. `enabled` and `priority` are the locals with defaults applied, not the optional
    // inputs.
    auto r = db_exec(pool, "添加模板分类规则失败: {}",
                     "INSERT INTO template_classification_rules (\n"
                     "            template_id, name, enabled, priority, match_scope, match_type, keywords, target_level,\n"
                     "            target_template_discipline_id, target_template_subdiscipline_id\n"
                     "         ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {in.template_id, in.name, enabled, priority, in.match_scope, in.match_type, in.keywords,
                      in.target_level, in.target_template_discipline_id, in.target_template_subdiscipline_id});
    // The answer is assembled from the values just written and the new id, without reading the row
    // back. The initialisers are positional, so they must follow the record's field order.
    return TemplateClassificationRule{r.last_insert_id,
                                      in.template_id,
                                      in.name,
                                      enabled,
                                      priority,
                                      in.match_scope,
                                      in.match_type,
                                      in.keywords,
                                      in.target_level,
                                      in.target_template_discipline_id,
                                      in.target_template_subdiscipline_id};
}

}  // namespace

// Gives the rows of list_template_classification_rules as records for C++ callers instead of JSON
// text.
std::vector<TemplateClassificationRule> query_template_classification_rules(sql::Pool& pool, Id template_id) {
    return db_records<TemplateClassificationRule>(pool, kListTemplateRulesFailure, kSelectTemplateRules, {template_id});
}

// Decodes the arguments before the pool is fetched and leaves checks and defaults to
// insert_template_classification_rule; the reply is the new rule with its id.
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

// The template itself is not looked up; an id without rules simply matches no rows.
JsonText list_template_classification_rules(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    sql::Pool pool = get_db_pool(app);
    return template_classification_rules_json(pool, template_id);
}

}  // namespace qs::commands
