// What every command shares: the pool lookup, failure texts, time stamps,
// the path rule, sort orders and the duplicate-name test.
#pragma once

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/json.hpp"
#include "shell/sql.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::commands {

using shell::AppHandle;
using sql::Params;
using sql::Row;

// A command's own failure; the text is answered to the caller unchanged,
// as a refusal or, for a database that stayed busy, as such.
class CommandError : public std::exception {
public:
    explicit CommandError(std::string text, shell::ErrorKind kind = shell::ErrorKind::Refusal)
        : text_(std::move(text)), kind_(kind) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const { return text_; }
    shell::ErrorKind kind() const { return kind_; }

private:
    std::string text_;
    shell::ErrorKind kind_;
};

[[noreturn]] inline void fail(std::string text) { throw CommandError(std::move(text)); }

// Whether the database failed because another connection held it (busy or
// locked past the pool's wait).
inline bool is_busy(const sql::Failure& f) {
    int primary = f.code() & 0xff;
    return primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */;
}

// A database failure's text filled into a command's template, with whether
// the database was busy; fail() throws it as the command's error.
struct DbFailureText {
    std::string text;
    bool busy = false;
};
[[noreturn]] inline void fail(DbFailureText t) {
    throw CommandError(std::move(t.text), t.busy ? shell::ErrorKind::Busy : shell::ErrorKind::Refusal);
}

// A reply already written as JSON text; the command table passes it to the
// caller unchanged.
struct JsonText {
    std::string text;
};

// The two signatures of a command entry: a JSON value, or a reply written
// as JSON text (the list commands).
using CommandFn = ojson (*)(AppHandle&, Args&);
using TextCommandFn = JsonText (*)(AppHandle&, Args&);

// One entry of the command table: either kind of function.
struct Command {
    CommandFn value = nullptr;
    TextCommandFn text = nullptr;

    constexpr Command() = default;
    constexpr Command(CommandFn f) : value(f) {}
    constexpr Command(TextCommandFn f) : text(f) {}
    explicit operator bool() const { return value || text; }
    friend bool operator==(const Command& c, std::nullptr_t) { return !c; }
};

// The pool of "sqlite:quillstone.db", or CommandError("数据库未加载").
sql::Pool get_db_pool(AppHandle& app);

// "YYYY-MM-DDTHH:MM:SSZ", UTC, whole seconds.
std::string now_timestamp();

// Refuses a path one of whose components ('/' or '\\' separated) is exactly
// ".." with "路径无效: 不允许包含'..'".
void validate_path(std::string_view path);
inline constexpr std::string_view kInvalidPath = "路径无效: 不允许包含'..'";
// A path argument checked by validate_path and turned from its carried form
// (shell/path_text.hpp) into the system's path, which is what opens files.
std::string os_path(std::string_view carried);

// Refuses an export folder that, white space trimmed, is "." or "..": it
// would name the base folder of an export or the folder above it, never a
// package folder of its own. `tmpl` is the command's text ("{}" for the
// folder as sent).
void check_export_folder(const std::optional<std::string>& folder, std::string_view tmpl);

// A chapter's pages, first to last: it starts on page 1 or later and ends on
// or after its first page. Whether they lie within a file is asked after.
inline bool is_page_range(std::int64_t start, std::int64_t end) { return start >= 1 && end >= start; }

// Replaces the first "{}" of `tmpl` with `detail`.
std::string fill(std::string_view tmpl, std::string_view detail);
// The template filled with the failure in Chinese (sql::user_text); the
// SQL layer's own English goes to the log.
DbFailureText format_db_error(std::string_view tmpl, const sql::Failure& f);

// One statement with its failure template ("创建项目失败: {}"). A failure of
// the SQL layer becomes CommandError with the filled-in template.
template <class Db>
std::vector<Row> db_all(Db& db, std::string_view tmpl, std::string_view sql, const Params& p = {}) {
    try {
        return db.fetch_all(sql, p);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}
template <class Db>
Row db_one(Db& db, std::string_view tmpl, std::string_view sql, const Params& p = {}) {
    try {
        return db.fetch_one(sql, p);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}
template <class Db>
std::optional<Row> db_opt(Db& db, std::string_view tmpl, std::string_view sql, const Params& p = {}) {
    try {
        return db.fetch_optional(sql, p);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}
template <class Db>
sql::ExecResult db_exec(Db& db, std::string_view tmpl, std::string_view sql, const Params& p = {}) {
    try {
        return db.execute(sql, p);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}
// Each row of the statement handed to `fn` as it is stepped; a failure of
// the statement or of `fn` reading a row is answered as the others are.
// Returns the number of rows.
template <class Db, class Fn>
std::size_t db_for_each(Db& db, std::string_view tmpl, std::string_view sql, const Params& p, Fn&& fn) {
    try {
        return db.for_each(sql, p, fn);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}
template <class Db>
std::int64_t db_scalar(Db& db, std::string_view tmpl, std::string_view sql, const Params& p = {}) {
    Row row = db_one(db, tmpl, sql, p);
    try {
        return row.i64(0);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}

// One command's statements as one unit: a connection of its own from the
// pool and BEGIN IMMEDIATE on it, so the command takes the write lock before
// its first statement and never has to upgrade a read lock halfway. A
// failure to get the connection or to begin is answered with `tmpl` (the
// first step's text); whatever is not committed is rolled back when the
// object goes, the window closing between two steps included.
class CommandTransaction {
public:
    CommandTransaction(sql::Pool& pool, std::string_view tmpl);
    sql::Conn& conn() { return conn_; }
    // COMMIT; a failure is answered with `tmpl` and rolls everything back.
    void commit(std::string_view tmpl);

private:
    static sql::Conn acquire(sql::Pool& pool, std::string_view tmpl);
    sql::Conn conn_;
    std::optional<sql::Transaction> tx_;
};

// One statement of a delete command: its text (one "?" for the id) and its
// failure template.
struct DeleteStep {
    const char* sql;
    const char* failure;
};

// Runs the steps in order in one transaction, each binding `id` once; the
// first failure ends the command with that step's text and undoes the steps
// before it.
void run_delete_steps(sql::Pool& pool, const DeleteStep* steps, std::size_t count, std::int64_t id);
template <std::size_t N>
void run_delete_steps(sql::Pool& pool, const DeleteStep (&steps)[N], std::int64_t id) {
    run_delete_steps(pool, steps, N, id);
}

// The tables whose children carry a sort_order, with their parent column.
enum class SortedChildren {
    Disciplines,             // disciplines.project_id
    TemplateDisciplines,     // template_disciplines.template_id
    TemplateSubdisciplines,  // template_subdisciplines.template_discipline_id
    Subdisciplines,          // subdisciplines.discipline_id
    PackageItems,            // package_items.package_id
};

// COALESCE(MAX(sort_order), -1) + 1 under the parent; `tmpl` for a failure
// (also used when the maximum is already the largest 64-bit value).
template <class Db>
std::int64_t next_sort_order(Db& db, SortedChildren table, std::int64_t parent_id, std::string_view tmpl);

// Whether `name` is taken under the parent (leaving `exclude_id` out).
enum class NamedChildren { Disciplines, TemplateDisciplines, TemplateSubdisciplines, Subdisciplines };
template <class Db>
bool check_duplicate_name(Db& db, NamedChildren table, std::int64_t parent_id, std::string_view name,
                          std::optional<std::int64_t> exclude_id, std::string_view tmpl);

const char* next_sort_order_sql(SortedChildren table);
const char* duplicate_name_sql(NamedChildren table, bool excluding);

template <class Db>
std::int64_t next_sort_order(Db& db, SortedChildren table, std::int64_t parent_id, std::string_view tmpl) {
    std::int64_t max = db_scalar(db, tmpl, next_sort_order_sql(table), {parent_id});
    if (max == INT64_MAX) fail(fill(tmpl, "sort_order overflow"));
    return max + 1;
}

template <class Db>
bool check_duplicate_name(Db& db, NamedChildren table, std::int64_t parent_id, std::string_view name,
                          std::optional<std::int64_t> exclude_id, std::string_view tmpl) {
    std::int64_t n = exclude_id
                         ? db_scalar(db, tmpl, duplicate_name_sql(table, true), {parent_id, std::string(name), *exclude_id})
                         : db_scalar(db, tmpl, duplicate_name_sql(table, false), {parent_id, std::string(name)});
    return n > 0;
}

}  // namespace qs::commands
