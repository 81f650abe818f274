/*
 * Backs each command with a database pool, path checks and uniform failure texts. A failure of the
 * SQL layer is caught where it arises, filled into the command's template by format_db_error and
 * rethrown through fail() as a CommandError, so callers handle one error type. Deletes run through
 * CommandTransaction, which must be committed explicitly. The SQL texts at the end serve the
 * templates in the header, which bind their parameters by position.
 */
#include "commands/common.hpp"
#include "commands/unicode_text.hpp"

#include "shell/path_text.hpp"
#include "shell/log.hpp"
#include "shell/util.hpp"

#include <mutex>
#include <shared_mutex>

namespace qs::commands {

namespace {
constexpr std::string_view kDatabaseKey = "sqlite:quillstone.db";
}

sql::Pool get_db_pool(AppHandle& app) {
    std::optional<sql::Pool> found;
    {
        // The iterator is valid only while the lock is held, so the pool is copied out inside this
        // block and used after it.
        std::shared_lock g(app.sql.lock);
        auto it = app.sql.pools.find(kDatabaseKey);
        if (it != app.sql.pools.end()) found = it->second;
    }
    if (!found) fail("数据库未加载");
    return *found;
}

std::string now_timestamp() { return utc_timestamp(); }

void validate_path(std::string_view path) {
    std::size_t start = 0;
    // The bound is inclusive so that an empty last component ends the loop normally. For "a/..",
    // the first pass checks "a" and moves start to 2, the second finds ".." and refuses; "a..b"
    // passes because only a whole component counts.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") fail(std::string(kInvalidPath));
        start = end + 1;
    }
}

std::string os_path(std::string_view carried) {
    validate_path(carried);
    return paths::to_os(carried);
}

void check_export_folder(const std::optional<std::string>& folder, std::string_view tmpl) {
    // No folder at all is accepted, and so is a blank one, since only the two dot names are
    // refused.
    if (!folder) return;
    std::string_view bare = trim_white_space(*folder);
    if (bare == "." || bare == "..") fail(fill(tmpl, *folder));
}

std::string fill(std::string_view tmpl, std::string_view detail) {
    std::string out(tmpl);
    auto pos = out.find("{}");
    // Without a placeholder the detail is dropped. A "{}" inside the detail stays as it is,
    // because the template is searched once.
    if (pos == std::string::npos) return out;
    out.replace(pos, 2, detail);
    return out;
}

DbFailureText format_db_error(std::string_view tmpl, const sql::Failure& f) {
    std::string text = fill(tmpl, sql::user_text(f));
    log::warn("quillstone::sql", text + " <- " + f.text());
    return {std::move(text), is_busy(f)};
}

// conn_ is built in the initializer list, outside the constructor body's try, so this helper
// translates its failure.
sql::Conn CommandTransaction::acquire(sql::Pool& pool, std::string_view tmpl) {
    try {
        return pool.acquire();
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}

CommandTransaction::CommandTransaction(sql::Pool& pool, std::string_view tmpl) : conn_(acquire(pool, tmpl)) {
    try {
        // tx_ is declared after conn_ and so is destroyed first, while its connection still
        // exists.
        tx_.emplace(conn_, /*immediate=*/true);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}

void CommandTransaction::commit(std::string_view tmpl) {
    try {
        tx_->commit();
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}

void run_delete_steps(sql::Pool& pool, const DeleteStep* steps, std::size_t count, std::int64_t id) {
    // Keeps steps[0] and steps[count - 1] within the array.
    if (count == 0) return;
    CommandTransaction tx(pool, steps[0].failure);
    for (std::size_t i = 0; i < count; ++i) db_exec(tx.conn(), steps[i].failure, steps[i].sql, {id});
    tx.commit(steps[count - 1].failure);
}

// MAX over no rows is NULL, so an empty parent yields -1 and its first child gets 0; orders 0 and
// 2 give 3, leaving the gap.
const char* next_sort_order_sql(SortedChildren table) {
    switch (table) {
        case SortedChildren::Disciplines:
            return "SELECT COALESCE(MAX(sort_order), -1) FROM disciplines WHERE project_id = ?";
        case SortedChildren::TemplateDisciplines:
            return "SELECT COALESCE(MAX(sort_order), -1) FROM template_disciplines WHERE template_id = ?";
        case SortedChildren::TemplateSubdisciplines:
            return "SELECT COALESCE(MAX(sort_order), -1) FROM template_subdisciplines WHERE template_discipline_id = ?";
        case SortedChildren::Subdisciplines:
            return "SELECT COALESCE(MAX(sort_order), -1) FROM subdisciplines WHERE discipline_id = ?";
        case SortedChildren::PackageItems:
            return "SELECT COALESCE(MAX(sort_order), -1) FROM package_items WHERE package_id = ?";
    }
    return "";
}

// Placeholders run parent, name, then the excluded id, matching check_duplicate_name. Excluding a
// record lets it keep its own name.
const char* duplicate_name_sql(NamedChildren table, bool excluding) {
    switch (table) {
        case NamedChildren::Disciplines:
            return excluding ? "SELECT COUNT(*) FROM disciplines WHERE project_id = ? AND name = ? AND id != ?"
                             : "SELECT COUNT(*) FROM disciplines WHERE project_id = ? AND name = ?";
        case NamedChildren::TemplateDisciplines:
            return excluding ? "SELECT COUNT(*) FROM template_disciplines WHERE template_id = ? AND name = ? AND id != ?"
                             : "SELECT COUNT(*) FROM template_disciplines WHERE template_id = ? AND name = ?";
        case NamedChildren::TemplateSubdisciplines:
            return excluding ? "SELECT COUNT(*) FROM template_subdisciplines WHERE template_discipline_id = ? AND name = ? "
                               "AND id != ?"
                             : "SELECT COUNT(*) FROM template_subdisciplines WHERE template_discipline_id = ? AND name = ?";
        case NamedChildren::Subdisciplines:
            return excluding ? "SELECT COUNT(*) FROM subdisciplines WHERE discipline_id = ? AND name = ? AND id != ?"
                             : "SELECT COUNT(*) FROM subdisciplines WHERE discipline_id = ? AND name = ?";
    }
    return "";
}

}  // namespace qs::commands
