// Disciplines: the trades of a project, by which documents and chapters are
// classified and packages are formed.
#include "commands/commands.hpp"
#include "commands/records.hpp"

#include <string>
#include <vector>

namespace qs::commands {

namespace {
// The '{}' in these texts takes the detail of the message: here the name, put in by fill(). Create
// and update share the three texts, so the same refusal reads alike from both.
constexpr const char* kDuplicate = "专业 '{}' 已存在";
constexpr const char* kCheckNameFailed = "检查专业名称失败: {}";
constexpr const char* kInvalidExportFolder = "专业导出文件夹名称无效: {}";
}  // namespace

JsonText list_disciplines(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Discipline>(
        pool, "获取专业列表失败: {}", record_select<Discipline, "FROM disciplines WHERE project_id = ? ORDER BY sort_order">,
        {project_id});
}

ojson create_discipline(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto name = args.text("name");
    auto export_folder = args.opt_text("exportFolder");
    sql::Pool pool = get_db_pool(app);
    check_export_folder(export_folder, kInvalidExportFolder);
    // A new discipline has no id to pass yet, hence nullopt; update_discipline passes the id of
    // its own row here.
    if (check_duplicate_name(pool, NamedChildren::Disciplines, project_id, name, std::nullopt, kCheckNameFailed))
        fail(fill(kDuplicate, name));
    std::int64_t sort_order = next_sort_order(pool, SortedChildren::Disciplines, project_id, "获取排序失败: {}");
    auto r = db_exec(pool, "创建专业失败: {}",
                     "INSERT INTO disciplines (project_id, name, export_folder, sort_order) VALUES (?, ?, ?, ?)",
                     {project_id, name, export_folder, sort_order});
    // The reply is built from the values just bound and the new row id, without reading the row
    // back, so a column added to the INSERT must be added here too.
    Discipline d{r.last_insert_id, project_id, name, export_folder, sort_order};
    return d.to_json();
}

ojson update_discipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto name = args.opt_text("name");
    auto export_folder = args.opt_text("exportFolder");
    auto sort_order = args.opt_i64("sortOrder");
    sql::Pool pool = get_db_pool(app);
    check_export_folder(export_folder, kInvalidExportFolder);

    // The request carries no project id, so it is read from the stored row. Without a new name
    // both queries are skipped.
    if (name) {
        std::int64_t project_id = db_scalar(pool, "获取专业失败: {}", "SELECT project_id FROM disciplines WHERE id = ?",
                                            {id});
        if (check_duplicate_name(pool, NamedChildren::Disciplines, project_id, *name, id, kCheckNameFailed))
            fail(fill(kDuplicate, *name));
    }

    // Only the fields that were sent are assigned, in this fixed order, with
    // numbered placeholders.
    std::vector<std::string> assignments;
    Params values;
    // Room for the three columns that can change, plus the id of the WHERE clause.
    values.reserve(4);
    // The number is taken before the push, so the first assignment gets ?1. Each call must be
    // followed by exactly one value, or the later placeholders bind to the wrong values.
    auto assign = [&](const char* column) {
        assignments.push_back(std::string(column) + " = ?" + std::to_string(assignments.size() + 1));
    };
    if (name) {
        assign("name");
        values.emplace_back(*name);
    }
    if (export_folder) {
        assign("export_folder");
        values.emplace_back(*export_folder);
    }
    if (sort_order) {
        assign("sort_order");
        values.emplace_back(*sort_order);
    }
    // With nothing to assign, the statement would have an empty SET list, which is not valid SQL.
    if (assignments.empty()) return nullptr;

    std::string joined;
    for (const auto& a : assignments) {
        if (!joined.empty()) joined += ", ";
        joined += a;
    }
    // The id takes the number after the last assignment. With name and sort_order sent, the text
    // is "SET name = ?1, sort_order = ?2 WHERE id = ?3". Only fixed column names are joined into
    // it; the values are bound.
    std::string statement = "UPDATE disciplines SET " + joined + " WHERE id = ?" + std::to_string(assignments.size() + 1);
    values.emplace_back(id);
    db_exec(pool, "更新专业失败: {}", statement, values);
    return nullptr;
}

ojson delete_discipline(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    // The order matters: the items are found through their packages, so they must go while the
    // package rows still exist. Every statement has one placeholder, for the discipline's id.
    static const DeleteStep kSteps[] = {
        {"DELETE FROM package_items WHERE package_id IN (SELECT id FROM packages WHERE discipline_id = ?)",
         "删除专业相关包内容失败: {}"},
        {"DELETE FROM packages WHERE discipline_id = ?", "删除专业相关包失败: {}"},
        {"DELETE FROM disciplines WHERE id = ?", "删除专业失败: {}"},
    };
    run_delete_steps(pool, kSteps, id);
    return nullptr;
}

}  // namespace qs::commands
