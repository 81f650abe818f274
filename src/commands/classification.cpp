// Classification of documents and chapters by hand.
#include "commands/classification_ops.hpp"
#include "commands/commands.hpp"
#include "commands/records.hpp"

#include <optional>

namespace qs::commands {

namespace {

// The input reduced to what its level uses. Callers check and store these values rather than the
// raw arguments: level "project" sent with discipline 4 yields no ids, so 4 is neither looked up
// nor written.
struct ValidatedClassification {
    std::string level;
    OptId discipline_id;
    OptId subdiscipline_id;
};

// The rules of the four levels; the level is compared byte for byte.
ValidatedClassification check_classification_input(const std::string& level, OptId discipline_id, OptId subdiscipline_id) {
    if (level == "project") return {level, std::nullopt, std::nullopt};
    if (level == "discipline") {
        if (!discipline_id) fail("专业级分类必须提供 discipline_id");
        // A subdiscipline sent along is dropped, not refused.
        return {level, discipline_id, std::nullopt};
    }
    if (level == "subdiscipline") {
        if (!discipline_id) fail("子专业级分类必须提供 discipline_id");
        if (!subdiscipline_id) fail("子专业级分类必须提供 subdiscipline_id");
        return {level, discipline_id, subdiscipline_id};
    }
    if (level == "unclassified") return {level, std::nullopt, std::nullopt};
    // No return follows, so the code relies on fail not returning.
    fail("分类层级无效");
}

// The given ids name existing rows, and the subdiscipline belongs to the
// discipline.
void check_discipline_pair(sql::Pool& pool, OptId discipline_id, OptId subdiscipline_id) {
    if (discipline_id) {
        auto n = db_scalar(pool, "检查专业失败: {}", "SELECT COUNT(*) FROM disciplines WHERE id = ?", {*discipline_id});
        if (n == 0) fail("指定的专业不存在");
    }
    if (subdiscipline_id) {
        auto sub = db_opt_record<Subdiscipline>(pool, "检查子专业失败: {}",
                                                record_select<Subdiscipline, "FROM subdisciplines WHERE id = ?">,
                                                {*subdiscipline_id});
        if (!sub) fail("指定的子专业不存在");
        // With discipline 4 given, a subdiscipline whose row says discipline 3 is refused.
        if (discipline_id && sub->discipline_id != *discipline_id) fail("子专业不属于指定专业");
    }
}

// The discipline belongs to the project of the classified record, whose
// project the join names: a record classified to another project's
// discipline would show in neither project's packages. A record that does
// not exist is left to the update, which names it.
void check_discipline_project(sql::Pool& pool, OptId discipline_id, std::string_view owner_join, std::int64_t id) {
    if (!discipline_id) return;
    // `owner_join` must define the alias `owner` and hold exactly one placeholder. It stands
    // before the WHERE, so `id` is bound first and the discipline second.
    auto sql = "SELECT COUNT(*) FROM disciplines d " + std::string(owner_join) +
               " WHERE d.id = ? AND d.project_id <> owner.project_id";
    // Document 7 in project 1 with discipline 3 of project 2 counts 1 and fails. Within one
    // project the count is 0, and so it is when no document 7 exists.
    if (db_scalar(pool, "检查专业失败: {}", sql, {id, *discipline_id}) > 0) fail("指定的专业不属于本项目");
}

// Choosing one of the three placing levels by hand counts as confirmation; choosing "unclassified"
// does not.
std::string manual_status(const std::string& level) { return level == "unclassified" ? "unclassified" : "manual_confirmed"; }

}  // namespace

// The ids are first reduced to the level, then checked against their rows, then against the
// document's project; the update runs only when these checks pass.
ojson update_document_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto level = args.text("classificationLevel");
    auto discipline_id = args.opt_i64("disciplineId");
    auto subdiscipline_id = args.opt_i64("subdisciplineId");
    sql::Pool pool = get_db_pool(app);
    auto c = check_classification_input(level, discipline_id, subdiscipline_id);
    check_discipline_pair(pool, c.discipline_id, c.subdiscipline_id);
    check_discipline_project(pool, c.discipline_id, "JOIN source_documents owner ON owner.id = ?", id);
    // The empty last argument overwrites matched_rule_id, so no earlier rule stays attached to a
    // choice made by hand.
    return apply_document_classification(pool, id, c.level, c.discipline_id, c.subdiscipline_id, manual_status(c.level),
                                         "manual", std::nullopt)
        .to_json();
}

// No checks are needed, as no ids are stored. The source becomes "auto", whereas "unclassified"
// sent to update_document_classification stores "manual".
ojson reset_document_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    return apply_document_classification(pool, id, "unclassified", std::nullopt, std::nullopt, "unclassified", "auto",
                                         std::nullopt)
        .to_json();
}

ojson update_section_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto level = args.text("classificationLevel");
    auto discipline_id = args.opt_i64("disciplineId");
    auto subdiscipline_id = args.opt_i64("subdisciplineId");
    sql::Pool pool = get_db_pool(app);
    auto c = check_classification_input(level, discipline_id, subdiscipline_id);
    check_discipline_pair(pool, c.discipline_id, c.subdiscipline_id);
    // A chapter's project is found through its document. The join's single placeholder takes the
    // section id, which keeps the binding order check_discipline_project expects.
    check_discipline_project(pool, c.discipline_id,
                             "JOIN sections s ON s.id = ? JOIN source_documents owner ON owner.id = s.source_document_id",
                             id);
    return apply_section_classification(pool, id, c.level, c.discipline_id, c.subdiscipline_id, manual_status(c.level),
                                        "manual")
        .to_json();
}

// Stores the same column values as update_section_classification does for level "unclassified".
ojson reset_section_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    return apply_section_classification(pool, id, "unclassified", std::nullopt, std::nullopt, "unclassified", "manual")
        .to_json();
}

}  // namespace qs::commands
