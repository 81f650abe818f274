// Templates: reusable sets of disciplines, subdisciplines and chapter-name
// patterns, and the default template with its seed. Their classification
// rules are the classification-rules module's.
#include "commands/commands.hpp"
#include "commands/template_ops.hpp"

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace qs::commands {

namespace {

constexpr auto kSelectTemplateDiscipline = record_select<TemplateDiscipline, "FROM template_disciplines WHERE id = ?">;

// ---- default template seed

constexpr std::string_view kDefaultTemplateName = "数据中心机电";
constexpr std::string_view kDefaultTemplateDescription = "预置数据中心机电专业和子专业结构";

// One discipline of the seed with its subdisciplines. The views do not own their text, so it must
// outlive the table, as the literals below do.
struct SeedDiscipline {
    std::string_view name;
    std::string_view export_folder;
    std::vector<std::string_view> subdisciplines;
};

// The seed table, built once on the first call and only read afterwards. Order matters:
// seed_template inserts in this order and each insert takes the next sort order, so an empty
// template shows 电气 first and 建筑 last. Names are unique within one list, but BMS stands under both
// 暖通 and 弱电, which works because subdiscipline names are checked per parent.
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
// Text and statement are shared by the listing that returns records and the one that returns JSON,
// so both report and sort alike.
constexpr auto kSelectTemplateDisciplines =
    record_select<TemplateDiscipline, "FROM template_disciplines WHERE template_id = ? ORDER BY sort_order">;
constexpr const char* kListTemplateSubdisciplinesFailure = "获取模板子专业列表失败: {}";
// The id breaks ties between equal sort orders, so the listing keeps one order.
constexpr auto kSelectTemplateSubdisciplines = record_select<
    TemplateSubdiscipline, "FROM template_subdisciplines WHERE template_discipline_id = ? ORDER BY sort_order, id">;

// The operations below run on the pool, or on the connection of a
// transaction (the seeding, which is all or nothing).

template <class Db>
Template insert_template(Db& db, const std::string& name, const OptText& description) {
    // Read once, so the stored created_at and the returned record hold the same value.
    std::string now = now_timestamp();
    auto r = db_exec(db, kCreateTemplateFailure, "INSERT INTO templates (name, description, created_at) VALUES (?, ?, ?)",
                     {name, description, now});
    return Template{r.last_insert_id, name, description, now};
}

// Db is the pool for the commands and the transaction's connection for the seeding, which must see
// the rows its own transaction has just added.
template <class Db>
std::vector<TemplateDiscipline> template_disciplines_of(Db& db, Id template_id) {
    return db_records<TemplateDiscipline>(db, kListTemplateDisciplinesFailure, kSelectTemplateDisciplines, {template_id});
}

// Checks first, then writes. The folder name needs no database and is tested before any statement
// runs, the name must be new within this template, and only then is the sort order fetched and the
// row inserted. A failed check leaves through an error before the INSERT.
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

// The sequence of insert_template_discipline one level down: uniqueness and sort order are counted
// within one template discipline. A repeated name is an error here and not a no-op, so
// seed_template filters out the names already present before calling it.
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

// Touches only the rows named EL and MVAC in this template. When neither is there the statement
// deletes nothing and still succeeds, so it can be repeated.
template <class Db>
void delete_legacy_groups(Db& db, Id template_id) {
    db_exec(db, kLegacyGroupsFailure, "DELETE FROM template_disciplines WHERE template_id = ? AND name IN ('EL', 'MVAC')",
            {template_id});
}

// Adds whatever of the seed the template lacks, then removes the legacy
// groups. The caller holds seeding_mutex() and the transaction of `db`.
void seed_template(sql::Conn& db, Id template_id) {
    std::map<std::string, TemplateDiscipline, std::less<>> by_name;
    // If two rows share a name, the later one in sort order replaces the earlier, and missing
    // subdisciplines are added under that one.
    for (auto& d : template_disciplines_of(db, template_id)) by_name.insert_or_assign(d.name, std::move(d));

    for (const SeedDiscipline& entry : data_center_seed()) {
        TemplateDiscipline discipline;
        if (auto it = by_name.find(entry.name); it != by_name.end()) {
            // An existing discipline is kept as it is: its export folder and sort order are not
            // reset to the seed's.
            discipline = it->second;
        } else {
            discipline = insert_template_discipline(db, template_id, std::string(entry.name),
                                                    OptText{std::string(entry.export_folder)});
        }
        // Existing names are collected per discipline. A template that has only 电气 with UPS gets
        // the other seven names there, then the five other disciplines with their lists. An empty
        // template ends with 6 disciplines and 35 subdisciplines.
        std::set<std::string, std::less<>> present;
        for (auto& s : template_subdisciplines_of(db, discipline.id)) present.insert(std::move(s.name));
        for (std::string_view name : entry.subdisciplines) {
            // Without this skip insert_subdiscipline would fail on the first known name and undo
            // the whole seeding.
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

// For callers in C++: the same statement and order as the command overload below, but as records
// instead of JSON text.
std::vector<TemplateDiscipline> list_template_disciplines(AppHandle& app, Id template_id) {
    sql::Pool pool = get_db_pool(app);
    return template_disciplines_of(pool, template_id);
}

TemplateDiscipline add_template_discipline(AppHandle& app, Id template_id, const std::string& name,
                                           const OptText& export_folder) {
    sql::Pool pool = get_db_pool(app);
    return insert_template_discipline(pool, template_id, name, export_folder);
}

// ---- templates

ojson create_template(AppHandle& app, Args& args) {
    auto name = args.text("name");
    auto description = args.opt_text("description");
    // Picks the three-argument overload above, which inserts the row; this one only reads the
    // arguments and turns the record into JSON.
    return create_template(app, name, description).to_json();
}

JsonText list_templates(AppHandle& app, Args&) {
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Template>(pool, "获取模板列表失败: {}",
                                     record_select<Template, "FROM templates ORDER BY created_at DESC">);
}

ojson delete_template(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    // Children go before parents. The subdisciplines are found through their disciplines, so that
    // step must run while template_disciplines still holds the rows; later the subquery would
    // match nothing and they would stay behind. The template row goes last. Each statement has one
    // placeholder, for the template id.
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

// Replaces the name and the export folder of one discipline. Both columns are written, so leaving
// out exportFolder does not keep the stored folder. The template and the sort order cannot be
// changed here.
ojson update_template_discipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto name = args.text("name");
    auto export_folder = args.opt_text("exportFolder");
    sql::Pool pool = get_db_pool(app);
    check_export_folder(export_folder, kInvalidTemplateExportFolder);
    // The row is read for two values the arguments do not carry: template_id, the scope of the
    // name check, and sort_order, which goes back in the answer unchanged.
    auto row = db_opt_record<TemplateDiscipline>(pool, "获取模板专业失败: {}", kSelectTemplateDiscipline, {id});
    if (!row) fail("模板专业不存在");
    // Passing id leaves the row itself out of the comparison; otherwise saving with the name
    // unchanged would be refused as a duplicate.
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

// ---- template subdisciplines

ojson add_template_subdiscipline(AppHandle& app, Args& args) {
    auto template_discipline_id = args.i64("templateDisciplineId");
    auto name = args.text("name");
    sql::Pool pool = get_db_pool(app);
    return insert_subdiscipline(pool, template_discipline_id, name).to_json();
}

JsonText list_template_subdisciplines(AppHandle& app, Args& args) {
    auto template_discipline_id = args.i64("templateDisciplineId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<TemplateSubdiscipline>(pool, kListTemplateSubdisciplinesFailure, kSelectTemplateSubdisciplines,
                                                  {template_discipline_id});
}

ojson update_template_subdiscipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto name = args.text("name");
    sql::Pool pool = get_db_pool(app);
    // Supplies the parent discipline, within which the new name must be unique, and the sort order
    // for the answer; an unknown id ends the command here.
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
    // Keyword and type are stored as given. Patterns have no sort order and no name check, so one
    // statement is enough and the same keyword may occur in several rows.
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
        record_select<TemplateSectionPattern, "FROM template_section_patterns WHERE template_id = ?">, {template_id});
}

// ---- default template

// The look-up, the creation and the seeding are one transaction: a failure
// at any step leaves the templates as they were.
ojson ensure_default_template(AppHandle& app, Args&) {
    sql::Pool pool = get_db_pool(app);
    // Taken before the transaction begins and, being declared first, released after tx is
    // destroyed. A second caller therefore starts its look-up only once this one's rows are
    // committed or gone.
    std::lock_guard guard(seeding_mutex());
    constexpr const char* kLookupFailure = "查询默认模板失败: {}";
    CommandTransaction tx(pool, kLookupFailure);
    // The name identifies the default template. create_template does not check names, so several
    // may match, and the lowest id is taken each time. tx.conn() is needed in place of the pool,
    // or the query would run outside the transaction.
    auto found = db_opt_record<Template>(tx.conn(), kLookupFailure,
                                         record_select<Template, "FROM templates WHERE name = ? ORDER BY id LIMIT 1">,
                                         {kDefaultTemplateName});
    Template t = found ? std::move(*found)
                       : insert_template(tx.conn(), std::string(kDefaultTemplateName),
                                         OptText{std::string(kDefaultTemplateDescription)});
    // Done for a found template as well, so seed rows deleted since the last call come back.
    seed_template(tx.conn(), t.id);
    tx.commit(kLegacyGroupsFailure);
    return t.to_json();
}

// The same seeding for a template the caller names by id, which is neither looked up nor created
// here. Disciplines outside the seed stay, apart from the legacy groups.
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
    // A single DELETE, so it runs on the pool without a transaction of its own.
    delete_legacy_groups(pool, template_id);
    return nullptr;
}

}  // namespace qs::commands
