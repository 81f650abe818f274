// Packages kept by hand: a named bundle of deliverables for one discipline
// of a project, with a status saying whether it has been exported.
#include "commands/commands.hpp"
#include "commands/records.hpp"

namespace qs::commands {

JsonText list_packages(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Package>(pool, "获取文档包列表失败: {}",
                                    record_select<Package, "FROM packages WHERE project_id = ? ORDER BY discipline_id">,
                                    {project_id});
}

ojson create_package(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto discipline_id = args.i64("disciplineId");
    auto name = args.text("name");
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    auto r = db_exec(pool, "创建文档包失败: {}",
                     "INSERT INTO packages (project_id, discipline_id, name, status, created_at, updated_at) VALUES (?, ?, "
                     "?, 'draft', ?, ?)",
                     {project_id, discipline_id, name, now, now});
    Package p{r.last_insert_id, project_id, discipline_id, name, "draft", now, now};
    return p.to_json();
}

ojson update_package_status(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto status = args.text("status");
    // Checked before the database is touched, byte for byte.
    if (status != "draft" && status != "exported") fail("状态无效: 必须为 'draft' 或 'exported'");
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    db_exec(pool, "更新文档包状态失败: {}", "UPDATE packages SET status = ?, updated_at = ? WHERE id = ?",
            {status, now, id});
    return nullptr;
}

ojson delete_package(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    static const DeleteStep kSteps[] = {
        {"DELETE FROM package_items WHERE package_id = ?", "删除文档包内容失败: {}"},
        {"DELETE FROM packages WHERE id = ?", "删除文档包失败: {}"},
    };
    run_delete_steps(pool, kSteps, id);
    return nullptr;
}

}  // namespace qs::commands
