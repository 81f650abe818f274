// Templates: reusable sets of disciplines, subdisciplines, chapter-name
// patterns and classification rules, and the default template with its seed.
#include "commands/commands.hpp"
#include "commands/template_ops.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace qs::commands {

namespace {

constexpr const char* kSelectTemplateDiscipline =
    "SELECT id, template_id, name, export_folder, sort_order FROM template_disciplines WHERE id = ?";
constexpr const char* kSelectTemplateSubdiscipline =
    "SELECT id, template_discipline_id, name, sort_order FROM template_subdisciplines WHERE id = ?";

// Whether the text is empty or holds only White_Space characters. Bytes that
// are not valid UTF-8 count as non-blank.
bool is_blank(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

// ---- default template seed

constexpr std::string_view kDefaultTemplateName = "数据中心机电";
constexpr std::string_view kDefaultTemplateDescription = "预置数据中心机电专业和子专业结构";

struct SeedDiscipline {
    std::string_view name;
    std::string_view export_folder;
    std::vector<std::string_view> subdisciplines;
};

const std::array<SeedDiscipline, 6>& data_center_seed() {
    static const std::array<SeedDiscipline, 6> kSeed = {{
        {"电气", "电气", {"Transformer", "MVSB", "LVSB", "UPS", "Generator", "Busduct", "ATS", "Power Monitoring"}},
        {"暖通", "暖通", {"Chiller", "Cooling Tower", "Precision AC", "AHU", "Pump Set", "BMS"}},
        {"消防",
         "消防",
         {"Fire Alarm Panel", "Gas Suppression Panel", "Fire Pump", "Sprinkler Pump", "Hydrant Pump", "Smoke Control"}},
        {"给排水", "给排水", {"Domestic Water Pump", "Drainage Pump", "Sewage Lift", "Water Tank", "Sump Pump"}},
        {"弱电", "弱电", {"BMS", "CCTV", "Access Control", "Structured Cabling", "DCIM", "PA/BA"}},
        {"建筑", "建筑", {"Firestopping", "Raised Floor", "Cable Trays", "Doors & Hardware"}},
    }};
    return kSeed;
}

// One seeding (and one look-up-or-create of the default template) at a time:
// the tables hold no UNIQUE rule, so two interleaved seedings would both add
// the rows they found missing.
std::mutex& seeding_mutex() {
    static std::mutex m;
    return m;
}

constexpr const char* kCreateTemplateFailure = "创建模板失败: {}";
constexpr const char* kLegacyGroupsFailure = "清理旧模板分组失败: {}";
constexpr const char* kInvalidTemplateExportFolder = "模板专业导出文件夹名称无效: {}";
constexpr const char* kListTemplateDisciplinesFailure = "获取模板专业列表失败: {}";
constexpr const char* kSelectTemplateDisciplines =
    "SELECT id, template_id, name, export_folder, sort_order FROM template_disciplines WHERE template_id = ? "
    "ORDER BY sort_order";
constexpr const char* kListTemplateSubdisciplinesFailure = "获取模板子专业列表失败: {}";
constexpr const char* kSelectTemplateSubdisciplines =
    "SELECT id, template_discipline_id, name, sort_order\n"
    "         FROM template_subdisciplines\n"
    "         WHERE template_discipline_id = ?\n"
    "         ORDER BY sort_order, id";
constexpr const char* kListTemplateRulesFailure = "获取模板分类规则列表失败: {}";
constexpr const char* kSelectTemplateRules =
    "SELECT id, template_id, name, enabled, priority, match_scope, match_type, keywords, target_level, "
    "target_template_discipline_id, target_template_subdiscipline_id\n"
    "         FROM template_classification_rules\n"
    "         WHERE template_id = ?\n"
    "         ORDER BY priority DESC, id";

// The operations below run on the pool, or on the connection of a
// transaction (the seeding, which is all or nothing).

template <class Db>
Template insert_template(Db& db, const std::string& name, const OptText& description) {
    std::string now = now_timestamp();
    auto r = db_exec(db, kCreateTemplateFailure, "INSERT INTO templates (name, description, created_at) VALUES (?, ?, ?)",
                     {name, description, now});
    return Template{r.last_insert_id, name, description, now};
}

template <class Db>
std::vector<TemplateDiscipline> template_disciplines_of(Db& db, Id template_id) {
    return db_records<TemplateDiscipline>(db, kListTemplateDisciplinesFailure, kSelectTemplateDisciplines, {template_id});
}

template <class Db>
TemplateDiscipline insert_template_discipline(Db& db, Id template_id, const std::string& name,
                                              const OptText& export_folder) {
    check_export_folder(export_folder, kInvalidTemplateExportFolder);
    if (check_duplicate_name(db, NamedChildren::TemplateDisciplines, template_id, name, std::nullopt,
                             "检查模板专业名称失败: {}"))
        fail(fill("模板专业 '{}' 已存在", name));
    std::int64_t sort_order = next_sort_order(db, SortedChildren::TemplateDisciplines, template_id, "获取排序失败: {}");
    auto r = db_exec(db, "添加模板专业失败: {}",
                     "INSERT INTO template_disciplines (template_id, name, export_folder, sort_order) VALUES (?, ?, ?, ?)",
                     {template_id, name, export_folder, sort_order});
    return TemplateDiscipline{r.last_insert_id, template_id, name, export_folder, sort_order};
}

template <class Db>
std::vector<TemplateSubdiscipline> template_subdisciplines_of(Db& db, Id template_discipline_id) {
    return db_records<TemplateSubdiscipline>(db, kListTemplateSubdisciplinesFailure, kSelectTemplateSubdisciplines,
                                             {template_discipline_id});
}

template <class Db>
TemplateSubdiscipline insert_subdiscipline(Db& db, Id template_discipline_id, const std::string& name) {
    if (check_duplicate_name(db, NamedChildren::TemplateSubdisciplines, template_discipline_id, name, std::nullopt,
                             "检查模板子专业名称失败: {}"))
        fail(fill("模板子专业 '{}' 已存在", name));
    std::int64_t sort_order = next_sort_order(db, SortedChildren::TemplateSubdisciplines, template_discipline_id,
                                              "获取模板子专业排序失败: {}");
    auto r = db_exec(db, "添加模板子专业失败: {}",
                     "INSERT INTO template_subdisciplines (template_discipline_id, name, sort_order) VALUES (?, ?, ?)",
                     {template_discipline_id, name, sort_order});
    return TemplateSubdiscipline{r.last_insert_id, template_discipline_id, name, sort_order};
}

template <class Db>
void delete_legacy_groups(Db& db, Id template_id) {
    db_exec(db, kLegacyGroupsFailure, "DELETE FROM template_disciplines WHERE template_id = ? AND name IN ('EL', 'MVAC')",
            {template_id});
}

// Adds whatever of the seed the template lacks, then removes the legacy
// groups. The caller holds seeding_mutex() and the transaction of `db`.
void seed_template(sql::Conn& db, Id template_id) {
    std::map<std::string, TemplateDiscipline, std::less<>> by_name;
    for (auto& d : template_disciplines_of(db, template_id)) by_name.insert_or_assign(d.name, std::move(d));

    for (const SeedDiscipline& entry : data_center_seed()) {
        TemplateDiscipline discipline;
        if (auto it = by_name.find(entry.name); it != by_name.end()) {
            discipline = it->second;
        } else {
            discipline = insert_template_discipline(db, template_id, std::string(entry.name),
                                                    OptText{std::string(entry.export_folder)});
        }
        std::set<std::string, std::less<>> present;
        for (auto& s : template_subdisciplines_of(db, discipline.id)) present.insert(std::move(s.name));
        for (std::string_view name : entry.subdisciplines) {
            if (present.count(name)) continue;
            insert_subdiscipline(db, discipline.id, std::string(name));
        }
    }
    delete_legacy_groups(db, template_id);
}

}  // namespace

// ---- operations

Template create_template(AppHandle& app, const std::string& name, const OptText& description) {
    sql::Pool pool = get_db_pool(app);
    return insert_template(pool, name, description);
}

std::vector<TemplateDiscipline> list_template_disciplines(AppHandle& app, Id template_id) {
    sql::Pool pool = get_db_pool(app);
    return template_disciplines_of(pool, template_id);
}

TemplateDiscipline add_template_discipline(AppHandle& app, Id template_id, const std::string& name,
                                           const OptText& export_folder) {
    sql::Pool pool = get_db_pool(app);
    return insert_template_discipline(pool, template_id, name, export_folder);
}

std::vector<TemplateSubdiscipline> query_template_subdisciplines(sql::Pool& pool, Id template_discipline_id) {
    return template_subdisciplines_of(pool, template_discipline_id);
}

JsonText template_subdisciplines_json(sql::Pool& pool, Id template_discipline_id) {
    return db_records_json<TemplateSubdiscipline>(pool, kListTemplateSubdisciplinesFailure, kSelectTemplateSubdisciplines,
                                                  {template_discipline_id});
}

TemplateSubdiscipline insert_template_subdiscipline(sql::Pool& pool, Id template_discipline_id, const std::string& name) {
    return insert_subdiscipline(pool, template_discipline_id, name);
}

std::vector<TemplateClassificationRule> query_template_classification_rules(sql::Pool& pool, Id template_id) {
    return db_records<TemplateClassificationRule>(pool, kListTemplateRulesFailure, kSelectTemplateRules, {template_id});
}

JsonText template_classification_rules_json(sql::Pool& pool, Id template_id) {
    return db_records_json<TemplateClassificationRule>(pool, kListTemplateRulesFailure, kSelectTemplateRules, {template_id});
}

TemplateClassificationRule insert_template_classification_rule(sql::Pool& pool, const NewClassificationRule& in) {
    std::int64_t enabled = in.enabled.value_or(1);
    std::int64_t priority = in.priority.value_or(50);
    if (enabled != 0 && enabled != 1) fail("enabled 只能为 0 或 1");
    if (in.match_scope != "file_name" && in.match_scope != "relative_path") fail("match_scope 无效");
    if (in.match_type != "contains" && in.match_type != "starts_with" && in.match_type != "equals") fail("match_type 无效");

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

    if (has_discipline) {
        std::int64_t n = db_scalar(pool, "检查模板专业失败: {}",
                                   "SELECT COUNT(*) FROM template_disciplines WHERE id = ? AND template_id = ?",
                                   {*in.target_template_discipline_id, in.template_id});
        if (n == 0) fail("目标模板专业不存在");
    }
    if (has_subdiscipline) {
        auto sub = db_opt_record<TemplateSubdiscipline>(pool, "检查模板子专业失败: {}", kSelectTemplateSubdiscipline,
                                                        {*in.target_template_subdiscipline_id});
        if (!sub) fail("目标模板子专业不存在");
        if (!has_discipline || sub->template_discipline_id != *in.target_template_discipline_id)
            fail("目标模板子专业不属于指定模板专业");
    }

    auto r = db_exec(pool, "添加模板分类规则失败: {}",
                     "INSERT INTO template_classification_rules (\n"
                     "            template_id, name, enabled, priority, match_scope, match_type, keywords, target_level,\n"
                     "            target_template_discipline_id, target_template_subdiscipline_id\n"
                     "         ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {in.template_id, in.name, enabled, priority, in.match_scope, in.match_type, in.keywords,
                      in.target_level, in.target_template_discipline_id, in.target_template_subdiscipline_id});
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

// ---- templates

ojson create_template(AppHandle& app, Args& args) {
    auto name = args.text("name");
    auto description = args.opt_text("description");
    return create_template(app, name, description).to_json();
}

JsonText list_templates(AppHandle& app, Args&) {
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Template>(pool, "获取模板列表失败: {}",
                                     "SELECT id, name, description, created_at FROM templates ORDER BY created_at DESC");
}

ojson delete_template(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    static const DeleteStep kSteps[] = {
        {"DELETE FROM template_section_patterns WHERE template_id = ?", "删除模板章节模式失败: {}"},
        {"DELETE FROM template_classification_rules WHERE template_id = ?", "删除模板分类规则失败: {}"},
        {"DELETE FROM template_subdisciplines WHERE template_discipline_id IN (SELECT id FROM template_disciplines "
         "WHERE template_id = ?)",
         "删除模板子专业失败: {}"},
        {"DELETE FROM template_disciplines WHERE template_id = ?", "删除模板专业失败: {}"},
        {"DELETE FROM templates WHERE id = ?", "删除模板失败: {}"},
    };
    run_delete_steps(pool, kSteps, id);
    return nullptr;
}

// ---- template disciplines

JsonText list_template_disciplines(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<TemplateDiscipline>(pool, kListTemplateDisciplinesFailure, kSelectTemplateDisciplines,
                                               {template_id});
}

ojson add_template_discipline(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    auto name = args.text("name");
    auto export_folder = args.opt_text("exportFolder");
    return add_template_discipline(app, template_id, name, export_folder).to_json();
}

ojson update_template_discipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto name = args.text("name");
    auto export_folder = args.opt_text("exportFolder");
    sql::Pool pool = get_db_pool(app);
    check_export_folder(export_folder, kInvalidTemplateExportFolder);
    auto row = db_opt_record<TemplateDiscipline>(pool, "获取模板专业失败: {}", kSelectTemplateDiscipline, {id});
    if (!row) fail("模板专业不存在");
    if (check_duplicate_name(pool, NamedChildren::TemplateDisciplines, row->template_id, name, id,
                             "检查模板专业名称失败: {}"))
        fail(fill("模板专业 '{}' 已存在", name));
    db_exec(pool, "更新模板专业失败: {}", "UPDATE template_disciplines SET name = ?, export_folder = ? WHERE id = ?",
            {name, export_folder, id});
    return TemplateDiscipline{id, row->template_id, name, export_folder, row->sort_order}.to_json();
}

ojson delete_template_discipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    db_exec(pool, "删除模板专业失败: {}", "DELETE FROM template_disciplines WHERE id = ?", {id});
    return nullptr;
}

// ---- template subdisciplines (list and add are entered from the
// classification module)

ojson update_template_subdiscipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto name = args.text("name");
    sql::Pool pool = get_db_pool(app);
    auto row = db_opt_record<TemplateSubdiscipline>(pool, "获取模板子专业失败: {}", kSelectTemplateSubdiscipline, {id});
    if (!row) fail("模板子专业不存在");
    if (check_duplicate_name(pool, NamedChildren::TemplateSubdisciplines, row->template_discipline_id, name, id,
                             "检查模板子专业名称失败: {}"))
        fail(fill("模板子专业 '{}' 已存在", name));
    db_exec(pool, "更新模板子专业失败: {}", "UPDATE template_subdisciplines SET name = ? WHERE id = ?", {name, id});
    return TemplateSubdiscipline{id, row->template_discipline_id, name, row->sort_order}.to_json();
}

ojson delete_template_subdiscipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    db_exec(pool, "删除模板子专业失败: {}", "DELETE FROM template_subdisciplines WHERE id = ?", {id});
    return nullptr;
}

// ---- chapter-name patterns

ojson add_template_section_pattern(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    auto name_keyword = args.text("nameKeyword");
    auto section_type = args.text("sectionType");
    sql::Pool pool = get_db_pool(app);
    auto r = db_exec(pool, "添加模板章节模式失败: {}",
                     "INSERT INTO template_section_patterns (template_id, name_keyword, section_type) VALUES (?, ?, ?)",
                     {template_id, name_keyword, section_type});
    return TemplateSectionPattern{r.last_insert_id, template_id, name_keyword, section_type}.to_json();
}

JsonText list_template_section_patterns(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<TemplateSectionPattern>(
        pool, "获取模板章节模式列表失败: {}",
        "SELECT id, template_id, name_keyword, section_type FROM template_section_patterns WHERE template_id = ?",
        {template_id});
}

// ---- default template

// The look-up, the creation and the seeding are one transaction: a failure
// at any step leaves the templates as they were.
ojson ensure_default_template(AppHandle& app, Args&) {
    sql::Pool pool = get_db_pool(app);
    std::lock_guard guard(seeding_mutex());
    constexpr const char* kLookupFailure = "查询默认模板失败: {}";
    CommandTransaction tx(pool, kLookupFailure);
    auto found = db_opt_record<Template>(tx.conn(), kLookupFailure,
                                         "SELECT id, name, description, created_at FROM templates WHERE name = ? "
                                         "ORDER BY id LIMIT 1",
                                         {kDefaultTemplateName});
    Template t = found ? std::move(*found)
                       : insert_template(tx.conn(), std::string(kDefaultTemplateName),
                                         OptText{std::string(kDefaultTemplateDescription)});
    seed_template(tx.conn(), t.id);
    tx.commit(kLegacyGroupsFailure);
    return t.to_json();
}

ojson seed_data_center_template(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    sql::Pool pool = get_db_pool(app);
    std::lock_guard guard(seeding_mutex());
    CommandTransaction tx(pool, kListTemplateDisciplinesFailure);
    seed_template(tx.conn(), template_id);
    tx.commit(kLegacyGroupsFailure);
    return nullptr;
}

ojson delete_template_legacy_groups(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    sql::Pool pool = get_db_pool(app);
    delete_legacy_groups(pool, template_id);
    return nullptr;
}

}  // namespace qs::commands
