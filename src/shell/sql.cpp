/*
 * Runs SQL on a bounded pool of SQLite connections and applies numbered schema migrations. A Pool
 * call borrows a connection as a Conn, whose destructor returns it; the statement goes through
 * Connection::run, which takes a cached prepared statement, binds, steps and logs it. The
 * connections of a pool share one WriteTurns, so writers queue by ticket before they reach
 * SQLite's lock, and a Transaction keeps its turn from BEGIN to its end. Errors travel as Failure
 * with a text and a code; user_text turns these into the message a user reads, matching some texts
 * by their first words.
 */
#include "shell/sql.hpp"

#include "shell/log.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qs::sql {

namespace {

constexpr std::string_view kTarget = "quillstone::sql";
using Clock = std::chrono::steady_clock;

// Reads the connection's last error, so it must run before another SQLite call on db replaces it.
Failure db_failure(sqlite3* db) {
    int code = sqlite3_extended_errcode(db);
    return Failure("error returned from database: (code: " + std::to_string(code) + ") " + sqlite3_errmsg(db), code);
}

// Puts the statement on one line for the log: runs of white space shrink to one space and none is
// kept at the start, so a SELECT, a line break, two spaces and a 1 become "SELECT 1". A text
// reaching 120 bytes ends there with an ellipsis.
std::string summary(std::string_view sql) {
    std::string s;
    s.reserve(std::min<std::size_t>(sql.size(), 120));
    bool space = false;
    for (char c : sql) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = true;
            continue;
        }
        if (space && !s.empty()) s += ' ';
        space = false;
        s += c;
        if (s.size() >= 120) {
            s += "…";
            break;
        }
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------- Row

const Value& Row::at(std::string_view column) const {
    // Names are compared exactly, including case; of two columns with the same name the first one
    // wins.
    for (std::size_t i = 0; i < names_->size(); ++i) {
        if ((*names_)[i] == column) return values_[i];
    }
    throw Failure("no column found for name: " + std::string(column));
}

namespace {
[[noreturn]] void decode_error(std::string_view column, const std::string& reason) {
    throw Failure("error occurred while decoding column \"" + std::string(column) + "\": " + reason);
}
const char* kind(const Value& v) {
    // The cases follow the order of Value's alternatives, which Connection::bind relies on too; a
    // reordering of the variant must be matched in both places.
    switch (v.index()) {
        case 0:
            return "NULL";
        case 1:
            return "INTEGER";
        case 2:
            return "REAL";
        case 3:
            return "TEXT";
        default:
            return "BLOB";
    }
}
}  // namespace

// The stored type must match: a REAL, or a TEXT such as "5", is refused and not converted.
void Row::read(std::string_view column, std::int64_t& out) const {
    const Value& v = at(column);
    if (auto p = std::get_if<std::int64_t>(&v)) {
        out = *p;
        return;
    }
    if (v.index() == 0) decode_error(column, "unexpected null");
    decode_error(column, std::string("mismatched types; expected INTEGER, found ") + kind(v));
}

void Row::read(std::string_view column, std::string& out) const {
    const Value& v = at(column);
    if (auto p = std::get_if<std::string>(&v)) {
        out = *p;
        return;
    }
    if (v.index() == 0) decode_error(column, "unexpected null");
    decode_error(column, std::string("mismatched types; expected TEXT, found ") + kind(v));
}

// NULL empties out; any other value goes through the strict reader, so a wrong type still throws.
void Row::read(std::string_view column, std::optional<std::int64_t>& out) const {
    const Value& v = at(column);
    if (v.index() == 0) {
        out.reset();
        return;
    }
    std::int64_t x = 0;
    read(column, x);
    out = x;
}

void Row::read(std::string_view column, std::optional<std::string>& out) const {
    const Value& v = at(column);
    if (v.index() == 0) {
        out.reset();
        return;
    }
    std::string x;
    read(column, x);
    out = std::move(x);
}

void Row::read(std::string_view column, Blob& out) const {
    const Value& v = at(column);
    if (auto p = std::get_if<Blob>(&v)) {
        out = *p;
        return;
    }
    decode_error(column, std::string("mismatched types; expected BLOB, found ") + kind(v));
}

// The index alone selects the column; the name serves just the error text. Cursor's readers ask
// for the type before fetching the value, since a fetch may convert the column and leave its
// reported type undefined.
int Cursor::type(int index, std::string_view column) const {
    if (index >= sqlite3_column_count(stmt_)) throw Failure("no column found for name: " + std::string(column));
    return sqlite3_column_type(stmt_, index);
}

namespace {
const char* storage_kind(int type) {
    switch (type) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        default:
            return "BLOB";
    }
}
}  // namespace

std::int64_t Cursor::i64(int index, std::string_view column) const {
    int t = type(index, column);
    if (t == SQLITE_INTEGER) return sqlite3_column_int64(stmt_, index);
    if (t == SQLITE_NULL) decode_error(column, "unexpected null");
    decode_error(column, std::string("mismatched types; expected INTEGER, found ") + storage_kind(t));
}

std::optional<std::int64_t> Cursor::opt_i64(int index, std::string_view column) const {
    if (type(index, column) == SQLITE_NULL) return std::nullopt;
    return i64(index, column);
}

std::string_view Cursor::text(int index, std::string_view column) const {
    int t = type(index, column);
    if (t == SQLITE_TEXT) {
        // The text is fetched before its length, so that the byte count belongs to the UTF-8 form.
        // The view points into SQLite's buffer and ends with the next step or reset of the
        // statement, so a visitor must copy what it keeps.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
        return p ? std::string_view(p, n) : std::string_view();
    }
    if (t == SQLITE_NULL) decode_error(column, "unexpected null");
    decode_error(column, std::string("mismatched types; expected TEXT, found ") + storage_kind(t));
}

std::optional<std::string_view> Cursor::opt_text(int index, std::string_view column) const {
    if (type(index, column) == SQLITE_NULL) return std::nullopt;
    return text(index, column);
}

std::int64_t Row::i64(std::size_t index) const {
    const Value& v = values_.at(index);
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    decode_error(index < names_->size() ? (*names_)[index] : std::to_string(index),
                 std::string("mismatched types; expected INTEGER, found ") + kind(v));
}

// ---------------------------------------------------------------- write turns

// The writers of one pool take turns: one write statement or write
// transaction at a time, in the order they asked. Two writers of this
// process then never meet at SQLite's file lock, where the one that waits
// only polls and can lose to later writers until its busy timeout runs out;
// there they meet only writers of another process. Reads take no turn and
// stay concurrent.
class WriteTurns {
public:
    // Waits for the calling thread's turn and answers true; answers false
    // at once when this thread holds the turn already (through another
    // connection): it does not wait for itself, and meets its own write
    // lock at SQLite's file lock as any other connection would.
    bool take() {
        std::unique_lock lk(m_);
        // serving_ equals next_ when nobody holds or awaits a turn. A caller that gets false holds
        // no ticket and must not call give_back for it.
        if (serving_ != next_ && holder_ == std::this_thread::get_id()) return false;
        // With serving_ at 3 and next_ at 5, ticket 3 is running and 4 waits; this caller takes 5
        // and sleeps until two give_back calls have raised serving_ to 5.
        std::uint64_t ticket = next_++;
        cv_.wait(lk, [&] { return serving_ == ticket; });
        holder_ = std::this_thread::get_id();
        return true;
    }
    void give_back() {
        {
            std::lock_guard g(m_);
            holder_ = {};
            ++serving_;
        }
        // Wakes all waiters because each looks for its own ticket; a single wake-up could reach
        // one whose number is not up, and the next in line would sleep on.
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::thread::id holder_;
};

// ---------------------------------------------------------------- Connection

struct Connection {
    sqlite3* db = nullptr;
    WriteTurns* turns = nullptr;
    // Whether a transaction of this connection holds the write turn.
    bool turn_held = false;
    std::chrono::milliseconds busy_timeout{5000};
    Clock::time_point busy_since;
    Clock::time_point created = Clock::now();
    Clock::time_point last_used = Clock::now();
    std::size_t cache_capacity = 100;
    std::chrono::milliseconds slow_threshold{1000};
    // LRU cache of prepared statements keyed by their text.
    std::list<std::pair<std::string, sqlite3_stmt*>> lru;
    // The keys are views of the strings in lru. List nodes keep their address when spliced, so
    // keys and iterators stay valid until the node is removed.
    std::unordered_map<std::string_view, decltype(lru)::iterator> cache;

    ~Connection() {
        // Statements go first: sqlite3_close_v2 would otherwise keep the database open until the
        // last of them is finalized.
        for (auto& [text, stmt] : lru) sqlite3_finalize(stmt);
        if (db) sqlite3_close_v2(db);
    }

    sqlite3_stmt* prepare(std::string_view sql) {
        if (auto it = cache.find(sql); it != cache.end()) {
            lru.splice(lru.begin(), lru, it->second);
            return it->second->second;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
            SQLITE_OK) {
            throw db_failure(db);
        }
        // SQLite reports success with a null statement for a text that holds just white space or a
        // comment.
        if (!stmt) throw Failure("error returned from database: (code: 21) empty statement", 21);
        lru.emplace_front(std::string(sql), stmt);
        cache.emplace(std::string_view(lru.front().first), lru.begin());
        if (lru.size() > cache_capacity) {
            auto last = std::prev(lru.end());
            // The map entry goes before the list node, since its key is a view of the node's
            // string.
            cache.erase(std::string_view(last->first));
            sqlite3_finalize(last->second);
            lru.pop_back();
        }
        return stmt;
    }

    void bind(sqlite3_stmt* stmt, const Params& params) {
        // A cached statement may carry values from its last use, and SQLite refuses to bind to one
        // that is still running.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // SQLite reads an unbound parameter as NULL without complaint, so the count is compared
        // first: two marks and one value throw instead of writing a NULL.
        int expected = sqlite3_bind_parameter_count(stmt);
        if (expected != static_cast<int>(params.size())) {
            throw Failure("error returned from database: (code: 25) expected " + std::to_string(expected) +
                              " parameters, got " + std::to_string(params.size()),
                          25);
        }
        int i = 1;
        for (const auto& p : params) {
            int rc = SQLITE_OK;
            switch (p.v.index()) {
                case 0:
                    rc = sqlite3_bind_null(stmt, i);
                    break;
                case 1:
                    rc = sqlite3_bind_int64(stmt, i, std::get<std::int64_t>(p.v));
                    break;
                case 2:
                    rc = sqlite3_bind_double(stmt, i, std::get<double>(p.v));
                    break;
                case 3: {
                    const auto& s = std::get<std::string>(p.v);
                    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not
                    // depend on params afterwards.
                    rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                    break;
                }
                case 4: {
                    const auto& b = std::get<Blob>(p.v);
                    rc = sqlite3_bind_blob64(stmt, i, b.data(), b.size(), SQLITE_TRANSIENT);
                    break;
                }
            }
            if (rc != SQLITE_OK) throw db_failure(db);
            ++i;
        }
    }

    // Runs one statement; collects rows when `rows` is given, or hands each
    // row to `visit` in place.
    ExecResult run(std::string_view sql, const Params& params, std::vector<Row>* rows, std::size_t limit,
                   const RowVisitor* visit = nullptr) {
        // The clock starts before the turn is awaited, so time spent queueing behind other
        // writers, and time inside visit, counts towards the slow threshold.
        auto started = Clock::now();
        sqlite3_stmt* stmt = prepare(sql);
        // A write statement outside a transaction takes its turn for its
        // own run (after the reset below, so that its locks are gone when
        // the turn is given back).
        struct Turn {
            WriteTurns* t = nullptr;
            ~Turn() {
                if (t) t->give_back();
            }
        } turn;
        // A read takes no turn, and neither does a statement inside an open transaction, which
        // shows by autocommit being off. When take answers false, turn.t stays null and the
        // destructor gives nothing back.
        if (turns && !turn_held && !sqlite3_stmt_readonly(stmt) && sqlite3_get_autocommit(db)) {
            if (turns->take()) turn.t = turns;
        }
        // Also runs when bind, a step or visit throws, so the cached statement keeps no lock and
        // can be used again.
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() { sqlite3_reset(s); }
        } reset{stmt};
        bind(stmt, params);
        std::shared_ptr<std::vector<std::string>> names;
        std::size_t returned = 0;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throw db_failure(db);
            ++returned;
            if (visit) {
                (*visit)(Cursor(stmt));
                continue;
            }
            // Rows beyond the limit are still stepped and counted: with a limit of 1 and three
            // rows, one is stored and returned ends at 3. Stepping to the end lets the statement
            // complete.
            if (!rows || rows->size() >= limit) continue;
            int n = sqlite3_column_count(stmt);
            // Column names are built at the first stored row and shared by the later ones; a
            // result without rows builds none.
            if (!names) {
                names = std::make_shared<std::vector<std::string>>();
                for (int c = 0; c < n; ++c) names->emplace_back(sqlite3_column_name(stmt, c));
            }
            std::vector<Value> values;
            values.reserve(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
                        break;
                    case SQLITE_FLOAT:
                        values.emplace_back(sqlite3_column_double(stmt, c));
                        break;
                    case SQLITE_TEXT: {
                        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                        values.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                        break;
                    }
                    case SQLITE_BLOB: {
                        // A zero-length blob yields a null pointer and a length of 0, which makes
                        // an empty Blob and not a NULL value.
                        auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, c));
                        values.emplace_back(Blob(p, p + sqlite3_column_bytes(stmt, c)));
                        break;
                    }
                    default:
                        values.emplace_back(nullptr);
                        break;
                }
            }
            rows->emplace_back(names, std::move(values));
        }
        ExecResult r;
        // Both figures belong to the connection's last write, so after a SELECT they still
        // describe an earlier statement.
        r.rows_affected = sqlite3_changes64(db);
        r.last_insert_id = sqlite3_last_insert_rowid(db);
        auto elapsed = Clock::now() - started;
        if (log::installed()) {
            auto ms = std::chrono::duration<double, std::milli>(elapsed).count();
            std::string detail = summary(sql) + "; rows returned: " + std::to_string(returned) +
                                 ", elapsed: " + std::to_string(ms) + "ms";
            if (elapsed >= slow_threshold) {
                log::warn(kTarget, "slow statement: execution time exceeded alert threshold; " + detail);
            } else {
                log::debug(kTarget, detail);
            }
        }
        return r;
    }
};

// ---------------------------------------------------------------- Pool

// Waits for a lock held by another connection, up to the busy timeout.
// SQLite's own handler sleeps up to 100 ms between tries, so a writer of
// another process that writes steadily takes the lock again between two
// tries, time after time; short sleeps give the waiting one its chance.
int busy_wait(void* arg, int tries) {
    auto* c = static_cast<Connection*>(arg);
    auto now = Clock::now();
    // SQLite passes the number of earlier calls for the same lock, so 0 marks a new wait and
    // restarts the clock.
    if (tries == 0) c->busy_since = now;
    // Returning 0 makes the statement fail with SQLITE_BUSY; 1 asks for another try.
    if (now - c->busy_since >= c->busy_timeout) return 0;
    // The first 40 sleeps of 250 microseconds cover at least 10 ms, which serves a short write
    // quickly; after that a try every millisecond costs less.
    std::this_thread::sleep_for(tries < 40 ? std::chrono::microseconds(250) : std::chrono::microseconds(1000));
    return 1;
}

struct PoolImpl : std::enable_shared_from_this<PoolImpl> {
    std::filesystem::path file;
    PoolOptions options;
    WriteTurns turns;

    std::mutex mutex;
    bool closed = false;
    // Counts the connections that are idle, borrowed or being opened. It must not exceed
    // max_connections, and it changes with mutex held.
    std::size_t open_count = 0;
    std::vector<std::unique_ptr<Connection>> idle;  // most recently used at the back

    // Lives on the stack of a waiting acquire. Whoever grants it something removes it from waiters
    // and notifies while holding mutex, so it cannot vanish before the notification is done.
    struct Waiter {
        std::condition_variable cv;
        std::unique_ptr<Connection> handed;
        bool may_open = false;
    };
    std::deque<Waiter*> waiters;

    std::unique_ptr<Connection> open_connection() {
        auto c = std::make_unique<Connection>();
        c->cache_capacity = options.statement_cache;
        c->slow_threshold = options.slow_threshold;
        int mode = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        // NOMUTEX drops SQLite's own lock on the connection, which requires that one thread at a
        // time uses a borrowed connection.
        int rc = sqlite3_open_v2(file.c_str(), &c->db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still leaves a handle, which carries the message and is closed
            // by Connection's destructor; without one, the text comes from rc alone.
            if (!c->db)
                throw Failure("error returned from database: (code: " + std::to_string(rc) + ") " + sqlite3_errstr(rc), rc);
            throw db_failure(c->db);
        }
        sqlite3_extended_result_codes(c->db, 1);
        c->turns = &turns;
        c->busy_timeout = std::chrono::milliseconds(options.busy_timeout_ms);
        // The handler keeps a raw pointer to the Connection; moving the unique_ptr around does not
        // change that address.
        sqlite3_busy_handler(c->db, &busy_wait, c.get());
        // Foreign key enforcement is a setting of the connection, not of the file, so each new one
        // has to turn it on.
        if (sqlite3_exec(c->db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw db_failure(c->db);
        return c;
    }

    bool expired(const Connection& c, Clock::time_point now) const { return now - c.created >= options.max_lifetime; }

    // Closes idle connections past their idle time or lifetime (lock held).
    void reap(Clock::time_point now) {
        // No timer runs this: acquire calls it, so overdue idle connections stay open until the
        // next request.
        for (auto it = idle.begin(); it != idle.end();) {
            if (now - (*it)->last_used >= options.idle_timeout || expired(**it, now)) {
                it = idle.erase(it);
                --open_count;
            } else {
                ++it;
            }
        }
    }

    std::unique_ptr<Connection> acquire() {
        std::unique_lock lk(mutex);
        if (closed) throw Failure("attempted to acquire a connection on a closed pool");
        reap(Clock::now());
        // Newcomers take an idle connection or a free slot only when nobody waits, which keeps the
        // queue in order. Taking from the back leaves the least recently used at the front to
        // reach their idle timeout.
        if (waiters.empty() && !idle.empty()) {
            auto c = std::move(idle.back());
            idle.pop_back();
            return c;
        }
        if (waiters.empty() && open_count < options.max_connections) {
            // The slot is counted before the lock is dropped; otherwise two threads could both see
            // the last free slot and open one connection too many. Opening itself runs unlocked so
            // that others are not held up by file access.
            ++open_count;
            lk.unlock();
            return open_reserved();
        }
        Waiter w;
        waiters.push_back(&w);
        auto deadline = Clock::now() + options.acquire_timeout;
        // The wait ends with a connection, with a slot already counted for this waiter, with the
        // pool's closing, or at the deadline. The predicate is tested once more at the deadline,
        // so a late grant is still used.
        bool ready = w.cv.wait_until(lk, deadline, [&] { return w.handed || w.may_open || closed; });
        // What was granted before close still goes through. Otherwise w must leave the queue
        // before it goes out of scope, unless close has emptied the queue already.
        if (!ready || (closed && !w.handed && !w.may_open)) {
            for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                if (*it == &w) {
                    waiters.erase(it);
                    break;
                }
            }
            if (closed) throw Failure("attempted to acquire a connection on a closed pool");
            throw Failure("pool timed out while waiting for an open connection");
        }
        if (w.handed) return std::move(w.handed);
        lk.unlock();
        return open_reserved();
    }

    // Opens a connection for a slot already counted in open_count.
    std::unique_ptr<Connection> open_reserved() {
        try {
            return open_connection();
        } catch (...) {
            // The slot goes back and the next waiter may try it; otherwise failed opens would use
            // up the pool.
            std::lock_guard g(mutex);
            --open_count;
            wake_one_opener();
            throw;
        }
    }

    // Must be called with mutex held. The slot is counted here on the waiter's behalf, so nobody
    // can take it before the waiter wakes.
    void wake_one_opener() {
        if (!waiters.empty() && open_count < options.max_connections) {
            Waiter* w = waiters.front();
            waiters.pop_front();
            ++open_count;
            w->may_open = true;
            w->cv.notify_one();
        }
    }

    void release(std::unique_ptr<Connection> c) {
        auto now = Clock::now();
        std::unique_lock lk(mutex);
        if (closed || expired(*c, now) || sqlite3_get_autocommit(c->db) == 0) {
            // A connection left inside a transaction is not reused.
            --open_count;
            lk.unlock();
            // Closing can touch the file, so it is done unlocked; the lock is taken again because
            // wake_one_opener changes the queue.
            c.reset();
            lk.lock();
            wake_one_opener();
            return;
        }
        c->last_used = now;
        // The connection goes straight to the longest waiting caller without passing through idle.
        if (!waiters.empty()) {
            Waiter* w = waiters.front();
            waiters.pop_front();
            w->handed = std::move(c);
            w->cv.notify_one();
            return;
        }
        idle.push_back(std::move(c));
    }

    void close() {
        // Declared outside the block so that the idle connections are closed after the lock is
        // released.
        std::vector<std::unique_ptr<Connection>> doomed;
        {
            std::lock_guard g(mutex);
            closed = true;
            // Borrowed connections stay counted: with 5 open and 3 idle, 2 remain, and release
            // closes these when they come back.
            open_count -= idle.size();
            doomed.swap(idle);
            for (Waiter* w : waiters) w->cv.notify_one();
            waiters.clear();
        }
    }
};

namespace {

// SQLite counts the memory it holds under one process-wide lock taken on
// every allocation and release; nothing here reads the counts, and with it
// the pool's readers, each stepping thousands of rows at once (the lists a
// project opens with), wait on one another. Set before SQLite's first use
// (afterwards the call is refused and changes nothing).
void configure_sqlite_once() {
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}

}  // namespace

Pool Pool::open(const std::filesystem::path& file, PoolOptions options) {
    configure_sqlite_once();
    auto impl = std::make_shared<PoolImpl>();
    impl->file = file;
    impl->options = options;
    // Open one connection now so that an unusable file fails at start-up.
    Pool pool(impl);
    { Conn c = pool.acquire(); }
    return pool;
}

Conn Pool::acquire() {
    if (!impl_) throw Failure("attempted to acquire a connection on a closed pool");
    return Conn(impl_, impl_->acquire());
}

void Pool::close() {
    if (impl_) impl_->close();
}

// The temporary Conn lasts until the call returns, so successive Pool calls may land on different
// connections; statements that belong together need one Conn.
std::vector<Row> Pool::fetch_all(std::string_view sql, const Params& params) { return acquire().fetch_all(sql, params); }
Row Pool::fetch_one(std::string_view sql, const Params& params) { return acquire().fetch_one(sql, params); }
std::optional<Row> Pool::fetch_optional(std::string_view sql, const Params& params) {
    return acquire().fetch_optional(sql, params);
}
ExecResult Pool::execute(std::string_view sql, const Params& params) { return acquire().execute(sql, params); }
// The connection stays borrowed while visit runs; a visit that calls the pool again needs a second
// one.
std::size_t Pool::for_each(std::string_view sql, const Params& params, const RowVisitor& visit) {
    return acquire().for_each(sql, params, visit);
}

// ---------------------------------------------------------------- Conn

Conn::Conn(std::shared_ptr<PoolImpl> pool, std::unique_ptr<Connection> c) : pool_(std::move(pool)), c_(std::move(c)) {}
// Leaves o without a connection, so its destructor returns nothing to the pool.
Conn::Conn(Conn&& o) noexcept : pool_(std::move(o.pool_)), c_(std::move(o.c_)) {}
Conn::~Conn() {
    if (c_ && pool_) pool_->release(std::move(c_));
}

std::vector<Row> Conn::fetch_all(std::string_view sql, const Params& params) {
    std::vector<Row> rows;
    c_->run(sql, params, &rows, SIZE_MAX);
    return rows;
}

Row Conn::fetch_one(std::string_view sql, const Params& params) {
    auto r = fetch_optional(sql, params);
    if (!r) throw Failure("no rows returned by a query that expected to return at least one row");
    return std::move(*r);
}

std::optional<Row> Conn::fetch_optional(std::string_view sql, const Params& params) {
    std::vector<Row> rows;
    // The limit of 1 saves memory, not time: run steps through the remaining rows, so the query
    // itself has to narrow its result.
    c_->run(sql, params, &rows, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

ExecResult Conn::execute(std::string_view sql, const Params& params) { return c_->run(sql, params, nullptr, 0); }

std::size_t Conn::for_each(std::string_view sql, const Params& params, const RowVisitor& visit) {
    std::size_t n = 0;
    RowVisitor counted = [&](const Cursor& row) {
        ++n;
        visit(row);
    };
    c_->run(sql, params, nullptr, 0, &counted);
    return n;
}

// sqlite3_exec runs the statements of the text one after another, where run executes just the
// first. It takes no write turn and logs nothing, so a writing script belongs inside a
// Transaction; a script with its own COMMIT would end that transaction early.
void Conn::execute_script(std::string_view sql) {
    std::string text(sql);
    if (sqlite3_exec(c_->db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw db_failure(c_->db);
}

sqlite3* Conn::raw() { return c_->db; }

void Conn::take_write_turn() {
    // turn_held stays false when this thread has the turn through another connection, so
    // give_back_write_turn leaves that turn alone.
    if (c_->turns && !c_->turn_held) c_->turn_held = c_->turns->take();
}

void Conn::give_back_write_turn() {
    if (c_->turn_held) c_->turns->give_back();
    c_->turn_held = false;
}

// A transaction writes (the migrations' BEGIN too): it holds the write turn
// from before BEGIN to after its end.
Transaction::Transaction(Conn& conn, bool immediate) : conn_(conn) {
    conn_.take_write_turn();
    try {
        // IMMEDIATE takes SQLite's write lock at once; plain BEGIN leaves that to the first write,
        // which can then fail as busy.
        conn_.execute(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    } catch (...) {
        // The destructor does not run for a constructor that threw, so the turn has to be given
        // back here or later writers would wait without end.
        conn_.give_back_write_turn();
        throw;
    }
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            // This fails when SQLite has already rolled back on its own, as it may on a full disk;
            // a destructor must not throw, so the failure is swallowed.
            conn_.execute("ROLLBACK");
        } catch (...) {
        }
    }
    conn_.give_back_write_turn();
}

void Transaction::commit() {
    // If COMMIT throws, done_ stays false: the destructor then tries a rollback and gives the turn
    // back.
    conn_.execute("COMMIT");
    done_ = true;
    conn_.give_back_write_turn();
}

// ---------------------------------------------------------------- texts

std::string result_code_text(int code) {
    const char* what = nullptr;
    switch (code) {  // the extended codes a command meets first
        case 275:
            what = "数据不符合检查规则（CHECK 约束";
            break;
        case 787:
            what = "关联的记录不存在或仍被引用（外键约束";
            break;
        case 1299:
            what = "缺少必填的值（非空约束";
            break;
        case 1555:
        case 2067:
            what = "记录重复（唯一约束";
            break;
        case 1811:
            what = "操作被数据库规则拒绝（触发器";
            break;
        case 3338:
            what = "磁盘空间不足";
            break;
        default:
            break;
    }
    if (!what) {
        // The low byte of an extended code is its primary code: 517 is 2 * 256 + 5, so it gets the
        // text of 5.
        switch (code & 0xff) {
            case 1:
                what = "数据库语句出错";
                break;
            case 2:
                what = "数据库内部错误";
                break;
            case 3:
                what = "没有访问数据库的权限";
                break;
            case 4:
                what = "操作被中止";
                break;
            case 5:
                what = "数据库正被其他操作占用";
                break;
            case 6:
                what = "数据表被锁定";
                break;
            case 7:
                what = "内存不足";
                break;
            case 8:
                what = "数据库文件只读，无法写入";
                break;
            case 9:
                what = "操作被中断";
                break;
            case 10:
                what = "读写数据库文件时出错";
                break;
            case 11:
                what = "数据库文件已损坏";
                break;
            case 12:
                what = "数据库内部错误";
                break;
            case 13:
                what = "磁盘已满，数据库无法写入";
                break;
            case 14:
                what = "无法打开数据库文件";
                break;
            case 15:
                what = "数据库加锁出错";
                break;
            case 17:
                what = "数据库结构已变化";
                break;
            case 18:
                what = "数据过大";
                break;
            case 19:
                what = "数据不符合约束";
                break;
            case 20:
                what = "数据类型不符";
                break;
            case 21:
                what = "数据库调用出错";
                break;
            case 22:
                what = "系统不支持大文件";
                break;
            case 23:
                what = "未获数据库授权";
                break;
            case 25:
                what = "参数序号超出范围";
                break;
            case 26:
                what = "文件不是数据库或已损坏";
                break;
            default:
                what = "数据库出错";
                break;
        }
    }
    std::string out(what);
    // Some texts open a bracket and leave it unclosed for the code to join: 787 ends in
    // "（外键约束，数据库错误码 787）", while 5 gets a bracket of its own, "（数据库错误码 5）".
    bool open = out.find("（") != std::string::npos;
    return out + (open ? "，" : "（") + "数据库错误码 " + std::to_string(code) + "）";
}

std::string user_text(const Failure& f) {
    const std::string& t = f.text();
    // Picks the digits after a marker out of the English text: "migration 12 is partially applied"
    // gives 12. Without the marker or a digit after it the result is empty.
    auto tail_number = [&t](std::string_view after) {
        auto at = t.find(after);
        if (at == std::string::npos) return std::string();
        at += after.size();
        auto end = t.find_first_not_of("0123456789", at);
        return t.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    switch (f.code()) {
        case kMigrationPartial:
            return "数据库迁移 " + tail_number("migration ") + " 未完成（上次升级中途失败）";
        case kMigrationUnknown:
            return "数据库由更新版本的青石创建（含本版本未知的迁移 " + tail_number("migration ") + "）";
        case kMigrationModified:
            return "数据库的迁移记录 " + tail_number("migration ") + " 与本版本不一致";
        case kForeignDatabase:
            return "文件是其他程序的数据库（其中没有青石的迁移记录）";
        case 0:
            break;
        default:
            return result_code_text(f.code());
    }
    // Failures of code 0 are told apart by their opening words, so rewording one where it is
    // thrown must be matched here.
    if (t.rfind("no rows returned", 0) == 0) return "未找到要读取的记录";
    if (t.rfind("pool timed out", 0) == 0) return "等待数据库连接超时";
    if (t.rfind("attempted to acquire a connection on a closed pool", 0) == 0) return "数据库已关闭";
    // 26 is the length of the prefix, so what remains is the column's name.
    if (t.rfind("no column found for name: ", 0) == 0) return "数据库缺少列 " + t.substr(26);
    if (t.rfind("error occurred while decoding column", 0) == 0) return "数据库中的值无法读取";
    return "数据库出错";
}

// ---------------------------------------------------------------- migrations

Blob sha384(std::string_view bytes) {
    GChecksum* cs = g_checksum_new(G_CHECKSUM_SHA384);
    g_checksum_update(cs, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    Blob out(48);
    gsize len = out.size();
    g_checksum_get_digest(cs, out.data(), &len);
    g_checksum_free(cs);
    out.resize(len);
    return out;
}

void migrate(Pool& pool, const std::vector<Migration>& migrations) {
    Conn conn = pool.acquire();
    // Must come before the table is created: a new, empty database has no objects and passes,
    // while one with objects but no schema_migrations is refused before anything is written to it.
    if (conn.fetch_one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'schema_migrations'").i64(0) == 0 &&
        conn.fetch_one("SELECT COUNT(*) FROM sqlite_master").i64(0) > 0)
        throw Failure("database has tables but no `schema_migrations` table; it belongs to another program",
                      kForeignDatabase);
    conn.execute(
        "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
        "    version BIGINT PRIMARY KEY,\n"
        "    description TEXT NOT NULL,\n"
        "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    success BOOLEAN NOT NULL,\n"
        "    checksum BLOB NOT NULL,\n"
        "    execution_time BIGINT NOT NULL\n"
        ")");
    auto applied = conn.fetch_all("SELECT version, checksum, success FROM schema_migrations ORDER BY version");
    // Both loops over the recorded rows finish before a migration runs, so a half-applied or
    // unknown version stops the upgrade before it changes the schema.
    for (const auto& row : applied) {
        if (row.get<std::int64_t>("success") == 0) {
            throw Failure("migration " + std::to_string(row.get<std::int64_t>("version")) +
                              " is partially applied; fix and remove row from `schema_migrations` table",
                          kMigrationPartial);
        }
    }
    for (const auto& row : applied) {
        auto version = row.get<std::int64_t>("version");
        bool known = false;
        for (const auto& m : migrations) known = known || m.version == version;
        if (!known) {
            throw Failure(
                "migration " + std::to_string(version) + " was previously applied but is missing in the resolved migrations",
                kMigrationUnknown);
        }
    }
    // With versions 1 to 3 listed and 1 and 2 recorded, the first two are compared and skipped and
    // 3 is run. Pending migrations run in the order of the list, which is not sorted here.
    for (const auto& m : migrations) {
        const Row* recorded = nullptr;
        for (const auto& row : applied) {
            if (row.get<std::int64_t>("version") == m.version) recorded = &row;
        }
        // The digest covers the exact text, so even a changed space in a migration already applied
        // is refused.
        Blob digest = sha384(m.sql);
        if (recorded) {
            if (recorded->get<Blob>("checksum") != digest) {
                throw Failure("migration " + std::to_string(m.version) + " was previously applied but has been modified",
                              kMigrationModified);
            }
            continue;
        }
        auto started = Clock::now();
        {
            // The script and its row commit together, so a failure leaves neither and the next
            // call tries the migration again.
            Transaction tx(conn);
            try {
                conn.execute_script(m.sql);
            } catch (const Failure& f) {
                // Adds the version and keeps the code, from which user_text picks its message.
                throw Failure("while executing migration " + std::to_string(m.version) + ": " + f.text(), f.code());
            }
            conn.execute(
                "INSERT INTO schema_migrations ( version, description, success, checksum, execution_time ) VALUES ( ?, ?, "
                "TRUE, ?, -1 )",
                {m.version, m.description, digest});
            tx.commit();
        }
        // The measured time includes the commit, so execution_time holds -1 from the insert until
        // this separate update.
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
        conn.execute("UPDATE schema_migrations SET execution_time = ? WHERE version = ?",
                     {static_cast<std::int64_t>(nanos), m.version});
    }
}

}  // namespace qs::sql
