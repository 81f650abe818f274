// Projects: the top-level unit of work, one tender.
#include "commands/commands.hpp"
#include "commands/records.hpp"

namespace qs::commands {

namespace {
// Expands to "SELECT id, name, description, created_at, updated_at, template_id FROM projects
// WHERE id = ?", and serves both updates to read the row back.
constexpr auto kSelectProject = record_select<Project, "FROM projects WHERE id = ?">;
}

// Writes the JSON text straight from the rows, with the most recently updated project first.
JsonText list_projects(AppHandle& app, Args&) {
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Project>(pool, "获取项目列表失败: {}",
                                    record_select<Project, "FROM projects ORDER BY updated_at DESC">);
}

ojson create_project(AppHandle& app, Args& args) {
    auto name = args.text("name");
    auto description = args.opt_text("description");
    auto template_id = args.opt_i64("templateId");
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    std::string stored = description.value_or("");
    auto r = db_exec(pool, "创建项目失败: {}",
                     "INSERT INTO projects (name, description, created_at, updated_at, template_id) VALUES (?, ?, ?, ?, ?)",
                     {name, stored, now, now, template_id});
    // The reply is built from the values just inserted, without reading the row again. A missing
    // and an empty description are both stored as "" and answered as null.
    Project p{r.last_insert_id, name, stored.empty() ? OptText{} : OptText{stored}, now, now, template_id};
    return p.to_json();
}

// Overwrites name, description and template together, so a caller must send the values it wants
// kept: a description left out is stored as "". The row is read back because the reply also needs
// created_at, which the arguments do not carry.
ojson update_project(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto name = args.text("name");
    auto description = args.opt_text("description");
    auto template_id = args.opt_i64("templateId");
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    db_exec(pool, "更新项目失败: {}",
            "UPDATE projects SET name = ?, description = ?, template_id = ?, updated_at = ? WHERE id = ?",
            {name, description.value_or(""), template_id, now, id});
    return db_record<Project>(pool, "读取更新后的项目失败: {}", kSelectProject, {id}).to_json();
}

// Changes only the template and updated_at, leaving the name and description as they are.
ojson update_project_template(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto template_id = args.opt_i64("templateId");
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    db_exec(pool, "更新项目模板失败: {}", "UPDATE projects SET template_id = ?, updated_at = ? WHERE id = ?",
            {template_id, now, id});
    return db_record<Project>(pool, "读取更新后的项目失败: {}", kSelectProject, {id}).to_json();
}

ojson delete_project(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    // The order matters: package_items and sections are found through packages and
    // source_documents, so they must go before those rows do, and the project itself goes last.
    // Each statement has one placeholder, for the project's id.
    static const DeleteStep kSteps[] = {
        {"DELETE FROM package_items WHERE package_id IN (SELECT id FROM packages WHERE project_id = ?)",
         "删除项目相关包内容失败: {}"},
        {"DELETE FROM packages WHERE project_id = ?", "删除项目相关包失败: {}"},
        {"DELETE FROM disciplines WHERE project_id = ?", "删除项目相关专业失败: {}"},
        {"DELETE FROM sections WHERE source_document_id IN (SELECT id FROM source_documents WHERE project_id = ?)",
         "删除项目相关章节失败: {}"},
        {"DELETE FROM source_documents WHERE project_id = ?", "删除项目相关文档失败: {}"},
        {"DELETE FROM projects WHERE id = ?", "删除项目失败: {}"},
    };
    run_delete_steps(pool, kSteps, id);
    return nullptr;
}

}  // namespace qs::commands
