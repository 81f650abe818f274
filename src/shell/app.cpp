#include "shell/app.hpp"

#include "shell/args.hpp"
#include "shell/fs_scope.hpp"
#include "shell/log.hpp"
#include "shell/path_text.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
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
    std::fflush(stderr);
    std::_Exit(101);
}

std::string database_open_message(const DatabaseOpenError& e) {
    g_autofree char* shown = g_filename_display_name(e.file().c_str());
    return std::string("青石无法打开它的数据库，程序将退出。\n\n文件: ") + shown + "\n原因: " + e.reason() +
           "\n\n该文件保持原样，未做任何改动。";
}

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

Reply json_reply(const json& v) {
    Reply r;
    r.body = dump_json(v);
    return r;
}

// What the user picked in the open dialog (carried paths: one, a list, or
// null) may be read from now on, wherever it lies.
void grant_picked(const json& picked, bool folders) {
    auto one = [&](const json& p) {
        if (p.is_string()) grant_read(paths::to_os(p.get_ref<const std::string&>()), folders);
    };
    if (picked.is_array()) {
        for (const auto& p : picked) one(p);
    } else {
        one(picked);
    }
}

void run_plugin_command(AppHandle& app, Invocation inv) {
    const std::string& name = inv.name;
    try {
        if (name == "plugin:fs|read_file") {
            const json* path = inv.args.is_object() && inv.args.contains("path") ? &inv.args["path"] : nullptr;
            if (!path || !path->is_string()) {
                inv.reply(
                    error_reply("invalid args `path` for command `read_file`: expected a string", ErrorKind::Argument));
                return;
            }
            Reply r;
            r.binary = true;
            r.bytes = fs_read_file(app, path->get<std::string>());
            inv.reply(std::move(r));
            return;
        }
        const json options = inv.args.is_object() && inv.args.contains("options") ? inv.args["options"] : json::object();
        if (name == "plugin:dialog|open") {
            if (!app.dialogs.open) throw std::runtime_error("dialogs are not available");
            json picked = app.dialogs.open(options);
            const bool folders = options.is_object() && options.contains("directory") && options["directory"] == true;
            grant_picked(picked, folders);
            inv.reply(json_reply(picked));
            return;
        }
        if (name == "plugin:dialog|save") {
            if (!app.dialogs.save) throw std::runtime_error("dialogs are not available");
            inv.reply(json_reply(app.dialogs.save(options)));
            return;
        }
        if (name == "plugin:dialog|message") {
            if (!app.dialogs.message) throw std::runtime_error("dialogs are not available");
            std::string message;
            if (inv.args.is_object() && inv.args.contains("message") && inv.args["message"].is_string()) {
                message = inv.args["message"].get<std::string>();
            }
            inv.reply(json_reply(app.dialogs.message(message, options)));
            return;
        }
        inv.reply(error_reply(name + " not allowed. Command not found", ErrorKind::Internal));
    } catch (const std::exception& e) {
        inv.reply(error_reply(e.what(), ErrorKind::Refusal));
    }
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
            break;
    }
    return "internal";
}

Invocation invocation_from(ParsedCall& call) {
    Invocation inv;
    json& root = call.root;
    inv.name = root["cmd"].get<std::string>();
    if (root.contains("args")) inv.args = std::move(root["args"]);
    if (!call.fault_key.empty()) inv.refused = arg_error_text(call.fault_key, inv.name, call.fault_reason);
    return inv;
}

void dispatch(AppHandle& app, Invocation inv) {
    if (inv.name.rfind("plugin:", 0) == 0) {
        if (!granted(app, inv.name)) {
            inv.reply(error_reply(inv.name + " not allowed. Command not found", ErrorKind::Internal));
            return;
        }
        if (!inv.refused.empty()) {
            inv.reply(error_reply(std::move(inv.refused), ErrorKind::Argument));
            return;
        }
        AppHandle* a = &app;
        auto shared = std::make_shared<Invocation>(std::move(inv));
        app.workers.spawn([a, shared] { run_plugin_command(*a, std::move(*shared)); });
        return;
    }
    if (app.invoke_handler && app.invoke_handler(app, inv)) return;
    inv.reply(error_reply("Command " + inv.name + " not found", ErrorKind::Internal));
}

void dispatch_quick(AppHandle& app, Invocation inv) {
    if (app.quick_handler && app.quick_handler(app, inv)) return;
    dispatch(app, std::move(inv));
}

// ---------------------------------------------------------------- plugins

Plugin link_opener_plugin() { return Plugin{"opener", nullptr, nullptr}; }
Plugin dialog_plugin() { return Plugin{"dialog", nullptr, nullptr}; }
Plugin fs_plugin() { return Plugin{"fs", nullptr, nullptr}; }
Plugin system_open_plugin() { return Plugin{"shell", nullptr, nullptr}; }

Plugin sql_plugin(std::string connection, std::vector<sql::Migration> migrations) {
    Plugin p;
    p.name = "sql";
    p.init = [connection, migrations](AppHandle& app) {
        for (const auto& conn : app.context.sql_preload) {
            constexpr std::string_view prefix = "sqlite:";
            if (conn.rfind(prefix, 0) != 0) throw std::runtime_error("unsupported database: " + conn);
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
                if (conn == connection) sql::migrate(pool, migrations);
                std::unique_lock g(app.sql.lock);
                app.sql.pools.emplace(conn, pool);
            } catch (const sql::Failure& f) {
                throw DatabaseOpenError(file, sql::user_text(f), f.text());
            }
        }
    };
    p.exit = [](AppHandle& app) {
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
        if (targets.log_dir) c.file = app.dirs.logs / (app.context.product_name + ".log");
        log::install(c);
    };
    return p;
}

// ---------------------------------------------------------------- file system

std::vector<std::uint8_t> fs_read_file(AppHandle& app, const std::string& path) {
    std::string error;
    int fd = open_in_scope(app.dirs.home.string(), paths::to_os(path), error);
    if (fd < 0) throw std::runtime_error(error);
    struct stat st {};
    std::vector<std::uint8_t> out;
    std::size_t cap = ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    out.resize(cap + 1);  // one spare byte detects a file that grew
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2 + 65536);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            int err = errno;
            if (err == EINTR) continue;
            ::close(fd);
            throw std::runtime_error("读取文件失败: " + paths::shown_carried(path) + ": " + os_error_text(err));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(used);
    return out;
}

bool open_external(const std::string& url) {
    static const char* const schemes[] = {"http://", "https://", "mailto:", "tel:"};
    bool ok = false;
    for (const char* s : schemes) ok = ok || url.rfind(s, 0) == 0;
    if (!ok) return false;
    pid_t pid = fork();
    if (pid == 0) {
        pid_t inner = fork();
        if (inner == 0) {
            execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return pid > 0;
}

}  // namespace qs::shell
