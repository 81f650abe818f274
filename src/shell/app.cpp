/*
 * Builds the application object, routes the page's calls to commands and supplies several of the
 * built-in plugins. Builder::build fills an AppHandle and runs the plugins' init hooks on it, and
 * shutdown later runs their exit hooks. A call travels as an Invocation that carries its own reply
 * function: names starting with "plugin:" are checked against the grants, looked up in the
 * plugins' declarations and run on a worker, while other names go to the application's handler.
 * Failures become error replies with an ErrorKind, so the page gets an answer either way. The SQL
 * pools are shared state, changed here only under the registry's exclusive lock.
 */
#include "shell/app.hpp"

#include "shell/args.hpp"
#include "shell/log.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace qs::shell {

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "error while running quillstone application: %s\n", message.c_str());
    // _Exit runs no exit handlers or static destructors and need not flush stdio, so the message
    // is flushed first.
    std::fflush(stderr);
    std::_Exit(101);
}

std::string database_open_message(const DatabaseOpenError& e) {
    // A file name may hold bytes that are not UTF-8; GLib's display form is valid UTF-8 and so can
    // be shown in a dialog. The string is freed on return, after it has been copied into the
    // result.
    g_autofree char* shown = g_filename_display_name(e.file().c_str());
    return std::string("青石无法打开它的数据库，程序将退出。\n\n文件: ") + shown + "\n原因: " + e.reason() +
           "\n\n该文件保持原样，未做任何改动。";
}

// The context, folders and handlers are set before any init hook runs, because the hooks read
// them. The plugin list is copied, so the builder keeps its own. The first hook that throws ends
// the build, and the exit hooks of plugins already initialised are not run. The setup function is
// not called here; callers fetch it with setup_fn().
std::unique_ptr<AppHandle> Builder::build(AppContext context) {
    auto app = std::make_unique<AppHandle>();
    app->context = std::move(context);
    app->dirs = user_dirs(app->context.identifier);
    app->invoke_handler = handler_;
    app->quick_handler = quick_handler_;
    app->plugins = plugins_;
    for (auto& p : app->plugins) {
        if (!p.init) continue;
        try {
            p.init(*app);
        } catch (const DatabaseOpenError& e) {
            throw DatabaseOpenError(e.file(), e.reason(),
                                    "failed to setup app: error encountered during setup hook: plugin " + p.name +
                                        " failed to initialize: " + e.what());
        } catch (const std::exception& e) {
            throw std::runtime_error("failed to setup app: error encountered during setup hook: plugin " + p.name +
                                     " failed to initialize: " + e.what());
        }
    }
    return app;
}

void shutdown(AppHandle& app) {
    for (auto& p : app.plugins) {
        if (p.exit) p.exit(app);
    }
}

namespace {

bool granted(const AppHandle& app, std::string_view name) {
    for (const auto& g : app.context.granted) {
        if (g == name) return true;
    }
    return false;
}

Reply error_reply(std::string text, ErrorKind kind) {
    Reply r;
    r.ok = false;
    r.body = std::move(text);
    r.kind = kind;
    return r;
}

// The command a "plugin:NAME|COMMAND" call names among the registered
// plugins' declarations, or null.
const PluginCommand* find_plugin_command(const AppHandle& app, std::string_view call) {
    constexpr std::string_view prefix = "plugin:";
    // For "plugin:fs|read_file" the search starts at 7 and finds the bar at 9, giving "fs" (2
    // characters from 7) and "read_file" (from 10). The caller has already checked the prefix.
    std::size_t bar = call.find('|', prefix.size());
    if (bar == std::string_view::npos) return nullptr;
    std::string_view plugin = call.substr(prefix.size(), bar - prefix.size());
    std::string_view command = call.substr(bar + 1);
    for (const auto& p : app.plugins) {
        if (p.name != plugin) continue;
        for (const auto& c : p.commands)
            if (c.name == command) return &c;
    }
    return nullptr;
}

// Runs one plugin command with its declared arguments and turns every
// outcome into one reply: a refused argument, a fault of the command's own
// reads (an undeclared key), or its failure's text as a refusal.
void run_plugin_command(AppHandle& app, const PluginCommand& command, Invocation inv) {
    Reply r;
    try {
        Args args(command.name, inv.args, ArgDecl{command.args, command.arg_count()});
        r = command.fn(app, args);
    } catch (const ArgError& e) {
        // The handlers run from specific to general: std::logic_error is itself a std::exception,
        // so swapping the last two would report internal faults as refusals.
        r = error_reply(e.text(), ErrorKind::Argument);
    } catch (const std::logic_error& e) {
        r = error_reply(std::string("internal error: ") + e.what(), ErrorKind::Internal);
    } catch (const std::exception& e) {
        r = error_reply(e.what(), ErrorKind::Refusal);
    }
    // Sent outside the try block, so an exception from the reply function cannot lead to a second
    // reply.
    inv.reply(std::move(r));
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Argument:
            return "argument";
        case ErrorKind::Refusal:
            return "refusal";
        case ErrorKind::Busy:
            return "busy";
        case ErrorKind::Internal:
            // Leaves the switch for the final return, which also covers a value outside the
            // enumeration.
            break;
    }
    return "internal";
}

Invocation invocation_from(ParsedCall& call) {
    Invocation inv;
    json& root = call.root;
    inv.name = root["cmd"].get<std::string>();
    // Moved, not copied, so an envelope can be turned into an invocation only once. Without "args"
    // the arguments stay null.
    if (root.contains("args")) inv.args = std::move(root["args"]);
    if (!call.fault_key.empty()) inv.refused = arg_error_text(call.fault_key, inv.name, call.fault_reason);
    return inv;
}

void dispatch(AppHandle& app, Invocation inv) {
    if (inv.name.rfind("plugin:", 0) == 0) {
        // The grant is matched on the whole name, and an ungranted command gets the same answer as
        // an unknown one, so the page cannot tell them apart.
        const PluginCommand* command = granted(app, inv.name) ? find_plugin_command(app, inv.name) : nullptr;
        if (!command) {
            inv.reply(error_reply(inv.name + " not allowed. Command not found", ErrorKind::Internal));
            return;
        }
        // Checked after the lookup, so a call with both an unknown name and a bad argument is
        // answered as not found.
        if (!inv.refused.empty()) {
            inv.reply(error_reply(std::move(inv.refused), ErrorKind::Argument));
            return;
        }
        AppHandle* a = &app;
        // The closure holds the invocation by pointer, so copying the closure does not copy the
        // arguments. The application object must outlive the worker's task, which keeps a plain
        // pointer to it.
        auto shared = std::make_shared<Invocation>(std::move(inv));
        app.workers.spawn([a, command, shared] { run_plugin_command(*a, *command, std::move(*shared)); });
        return;
    }
    // The handler returns true once it has taken charge of the reply. On false it must have left
    // the invocation unanswered and intact, since the fallback below uses its name and reply. A
    // refused argument is not examined on this path and reaches the handler in inv.refused.
    if (app.invoke_handler && app.invoke_handler(app, inv)) return;
    inv.reply(error_reply("Command " + inv.name + " not found", ErrorKind::Internal));
}

void dispatch_quick(AppHandle& app, Invocation inv) {
    if (app.quick_handler && app.quick_handler(app, inv)) return;
    dispatch(app, std::move(inv));
}

// ---------------------------------------------------------------- plugins

ojson plugin_contract(const std::vector<Plugin>& plugins) {
    ojson out = ojson::object();
    for (const auto& p : plugins) {
        for (const auto& c : p.commands) {
            ojson args = ojson::object();
            for (std::size_t i = 0; i < c.arg_count(); ++i) args[std::string(c.args[i].key)] = std::string(c.args[i].type);
            // Two plugins with the same name and command would share this key, and the later
            // declaration would replace the earlier.
            out["plugin:" + p.name + "|" + std::string(c.name)] = ojson{{"args", std::move(args)},
                                                                        {"reply", std::string(c.reply)}};
        }
    }
    return out;
}

// These two plugins have neither hooks nor commands, so registering them only adds their names to
// the list.
Plugin link_opener_plugin() { return Plugin{"opener", nullptr, nullptr}; }
Plugin system_open_plugin() { return Plugin{"shell", nullptr, nullptr}; }

Plugin sql_plugin(std::string connection, std::vector<sql::Migration> migrations) {
    Plugin p;
    p.name = "sql";
    // Connection and migrations are captured by value because the hook runs later, from copies of
    // the plugin.
    p.init = [connection, migrations](AppHandle& app) {
        for (const auto& conn : app.context.sql_preload) {
            constexpr std::string_view prefix = "sqlite:";
            if (conn.rfind(prefix, 0) != 0) throw std::runtime_error("unsupported database: " + conn);
            // "sqlite:app.db" gives "app.db" inside the configuration folder.
            std::filesystem::path file = app.dirs.config / conn.substr(prefix.size());
            std::error_code ec;
            std::filesystem::create_directories(app.dirs.config, ec);
            if (ec)
                throw DatabaseOpenError(file,
                                        "无法创建配置文件夹 " + app.dirs.config.string() + ": " + os_error_text(ec.value()),
                                        "unable to create the configuration folder " + app.dirs.config.string() + ": " +
                                            os_error_text(ec.value()));
            try {
                sql::Pool pool = sql::Pool::open(file);
                // Only the named connection is migrated; other preloaded databases are opened as
                // they are. This happens before the pool is registered, so nobody can find it
                // there with an unfinished schema.
                if (conn == connection) sql::migrate(pool, migrations);
                std::unique_lock g(app.sql.lock);
                app.sql.pools.emplace(conn, pool);
            } catch (const sql::Failure& f) {
                throw DatabaseOpenError(file, sql::user_text(f), f.text());
            }
        }
    };
    p.exit = [](AppHandle& app) {
        // The exclusive lock keeps registry readers out while pools close. Clearing the map makes
        // a second run harmless.
        std::unique_lock g(app.sql.lock);
        for (auto& [name, pool] : app.sql.pools) pool.close();
        app.sql.pools.clear();
    };
    return p;
}

Plugin log_plugin(LogTargets targets) {
    Plugin p;
    p.name = "log";
    p.init = [targets](AppHandle& app) {
        log::Config c;
        c.console = targets.console;
        // The product name is read when the hook runs, as the context is not known when the plugin
        // is made.
        if (targets.log_dir) c.file = app.dirs.logs / (app.context.product_name + ".log");
        log::install(c);
    };
    return p;
}

bool open_external(const std::string& url) {
    static const char* const schemes[] = {"http://", "https://", "mailto:", "tel:"};
    bool ok = false;
    for (const char* s : schemes) ok = ok || url.rfind(s, 0) == 0;
    if (!ok) return false;
    // Forks twice: the middle process exits at once, so the wait below is short and the opener, no
    // longer this process's child, leaves no zombie here.
    pid_t pid = fork();
    if (pid == 0) {
        pid_t inner = fork();
        if (inner == 0) {
            // The address is passed as a single argument with no shell in between, so its special
            // characters are not interpreted by one.
            execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
            // Reached only if the exec fails; _exit avoids running the parent's exit handlers or
            // flushing its copied buffers.
            _exit(127);
        }
        _exit(0);
    }
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // True means the first fork succeeded, not that a program opened the address.
    return pid > 0;
}

}  // namespace qs::shell
