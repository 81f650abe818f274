// SQLite toolkit: connection pool, parameter binding, rows decoded by column
// name, transactions and schema migrations.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qs::sql {

// A failure of the SQL layer. `text()` is the description that commands put
// after "失败: " (for example "error returned from database: (code: 19) ...").
class Failure : public std::exception {
public:
    explicit Failure(std::string text, int code = 0) : text_(std::move(text)), code_(code) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const { return text_; }
    int code() const { return code_; }  // SQLite's extended result code, 0 when not from SQLite

private:
    std::string text_;
    int code_;
};

// The codes of the migration bookkeeping's own refusals (not SQLite's).
inline constexpr int kMigrationPartial = -1001;   // a recorded migration failed half way
inline constexpr int kMigrationUnknown = -1002;   // a recorded migration this build does not know (a newer version)
inline constexpr int kMigrationModified = -1003;  // a recorded migration whose text differs from this build's
inline constexpr int kForeignDatabase = -1004;    // tables of another program, no migration records

// The failure as the user reads it: Chinese, the result code kept as a
// number ("记录重复（唯一约束，数据库错误码 2067）"), never SQLite's English.
std::string user_text(const Failure& f);
// The Chinese for one SQLite (extended) result code.
std::string result_code_text(int code);

using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// One bound parameter.
struct Param {
    Value v;
    Param(std::nullptr_t) : v(nullptr) {}
    Param(int x) : v(static_cast<std::int64_t>(x)) {}
    Param(long x) : v(static_cast<std::int64_t>(x)) {}
    Param(long long x) : v(static_cast<std::int64_t>(x)) {}
    Param(bool x) : v(static_cast<std::int64_t>(x ? 1 : 0)) {}
    Param(double x) : v(x) {}
    Param(const char* s) : v(std::string(s)) {}
    Param(std::string s) : v(std::move(s)) {}
    Param(std::string_view s) : v(std::string(s)) {}
    Param(Blob b) : v(std::move(b)) {}
    template <class T>
    Param(const std::optional<T>& o) : v(nullptr) {
        if (o) v = Param(*o).v;
    }
};
using Params = std::vector<Param>;

class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    const Value& at(std::string_view column) const;  // throws Failure when absent
    const Value& at(std::size_t index) const { return values_.at(index); }
    std::size_t size() const { return values_.size(); }

    // Decoding by column name; a mismatch throws Failure
    // "error occurred while decoding column {}: {}".
    void read(std::string_view column, std::int64_t& out) const;
    void read(std::string_view column, std::string& out) const;
    void read(std::string_view column, std::optional<std::int64_t>& out) const;
    void read(std::string_view column, std::optional<std::string>& out) const;
    void read(std::string_view column, Blob& out) const;

    template <class T>
    T get(std::string_view column) const {
        T v{};
        read(column, v);
        return v;
    }
    std::int64_t i64(std::size_t index) const;  // first-column helper for scalar queries

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

// The current row of a statement being stepped, read in place (a text stays
// valid until the next step). Columns are taken by position; `column` names
// the column in a failure, which is the one Row::read throws for the same
// value.
class Cursor {
public:
    explicit Cursor(sqlite3_stmt* stmt) : stmt_(stmt) {}
    std::int64_t i64(int index, std::string_view column) const;
    std::optional<std::int64_t> opt_i64(int index, std::string_view column) const;
    std::string_view text(int index, std::string_view column) const;
    std::optional<std::string_view> opt_text(int index, std::string_view column) const;

private:
    int type(int index, std::string_view column) const;
    sqlite3_stmt* stmt_;
};
using RowVisitor = std::function<void(const Cursor&)>;

struct ExecResult {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

struct PoolOptions {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout{30000};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime{1800};
    int busy_timeout_ms = 5000;
    std::size_t statement_cache = 100;
    std::chrono::milliseconds slow_threshold{1000};
    // Connections that can only read (a write fails with SQLITE_READONLY).
    bool read_only = false;
};

struct PoolImpl;
struct Connection;

// A connection leased from the pool for the holder's exclusive use; it goes
// back to the pool when the lease is destroyed.
class Conn {
public:
    Conn(std::shared_ptr<PoolImpl> pool, std::unique_ptr<Connection> c);
    Conn(Conn&&) noexcept;
    Conn& operator=(Conn&&) = delete;
    ~Conn();

    std::vector<Row> fetch_all(std::string_view sql, const Params& params = {});
    Row fetch_one(std::string_view sql, const Params& params = {});
    std::optional<Row> fetch_optional(std::string_view sql, const Params& params = {});
    ExecResult execute(std::string_view sql, const Params& params = {});
    // Calls `visit` for each row as it is stepped; answers the number of rows.
    std::size_t for_each(std::string_view sql, const Params& params, const RowVisitor& visit);
    // Several statements without parameters, in order.
    void execute_script(std::string_view sql);
    sqlite3* raw();
    // The pool's write turn (see WriteTurns in sql.cpp), held by a
    // transaction from before its BEGIN to after its end; a write statement
    // outside a transaction takes it for its own run.
    void take_write_turn();
    void give_back_write_turn();

private:
    std::shared_ptr<PoolImpl> pool_;
    std::unique_ptr<Connection> c_;
};

// Runs BEGIN (or BEGIN IMMEDIATE) on construction; rolls back on destruction
// unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(Conn& conn, bool immediate = false);
    Transaction(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Conn& conn_;
    bool done_ = false;
};

// A shared handle; copies refer to the same connections.
class Pool {
public:
    Pool() = default;
    explicit Pool(std::shared_ptr<PoolImpl> impl) : impl_(std::move(impl)) {}

    static Pool open(const std::filesystem::path& file, PoolOptions options = {});

    Conn acquire();  // throws Failure (pool timed out / closed)
    void close();    // closes idle connections; later acquires fail
    bool valid() const { return impl_ != nullptr; }

    // One statement on a connection taken for that statement only.
    std::vector<Row> fetch_all(std::string_view sql, const Params& params = {});
    Row fetch_one(std::string_view sql, const Params& params = {});
    std::optional<Row> fetch_optional(std::string_view sql, const Params& params = {});
    ExecResult execute(std::string_view sql, const Params& params = {});
    std::size_t for_each(std::string_view sql, const Params& params, const RowVisitor& visit);

private:
    std::shared_ptr<PoolImpl> impl_;
};

struct Migration {
    std::int64_t version;
    std::string description;
    std::string_view sql;
};

// Applies every migration not yet recorded in `schema_migrations`, each in its
// own transaction with its bookkeeping row. Throws Failure when a recorded
// migration failed, is unknown or was modified, when the file holds tables
// but no migration records (another program's database, left untouched),
// or when a statement fails.
void migrate(Pool& pool, const std::vector<Migration>& migrations);

// SHA-384 of the bytes (48 bytes).
Blob sha384(std::string_view bytes);

}  // namespace qs::sql
