// Subdisciplines of a project's disciplines.
#include "commands/classification_ops.hpp"
#include "commands/commands.hpp"
#include "commands/records.hpp"

#include <optional>

namespace qs::commands {

JsonText list_subdisciplines(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Subdiscipline>(pool, kLoadProjectSubdisciplinesFailure, kSelectProjectSubdisciplines,
                                          {project_id});
}

ojson create_subdiscipline(AppHandle& app, Args& args) {
    auto discipline_id = args.i64("disciplineId");
    auto name = args.text("name");
    sql::Pool pool = get_db_pool(app);
    // Names must be unique only within one discipline, so the parent id goes in as the scope. A
    // new row has no id of its own yet, hence std::nullopt.
    if (check_duplicate_name(pool, NamedChildren::Subdisciplines, discipline_id, name, std::nullopt,
                             "检查子专业名称失败: {}")) {
        fail("子专业 '" + name + "' 已存在");
    }
    auto sort_order = next_sort_order(pool, SortedChildren::Subdisciplines, discipline_id, "获取子专业排序失败: {}");
    auto r = db_exec(pool, "创建子专业失败: {}",
                     "INSERT INTO subdisciplines (discipline_id, name, sort_order) VALUES (?, ?, ?)",
                     {discipline_id, name, sort_order});
    // Built from the inputs and the new row id, with no second query. The INSERT names the same
    // columns as these fields, so the two must change together.
    return Subdiscipline{r.last_insert_id, discipline_id, name, sort_order}.to_json();
}

}  // namespace qs::commands
