// The desktop shell's application object: build-time context, managed state,
// plugins, the command mechanism and the two ways to run (window, headless).
#pragma once

#include "shell/args.hpp"
#include "shell/json.hpp"
#include "shell/sql.hpp"
#include "shell/util.hpp"
#include "shell/workers.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs::shell {

// One file of the front end carried in the executable.
struct Asset {
    std::string_view path;  // "/index.html"
    const unsigned char* data;
    std::size_t size;
};

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    int width = 1200;
    int height = 800;
    int min_width = 1024;
    int min_height = 640;
    bool center = true;
    bool devtools = false;
};

// The build-time application context.
struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    WindowConfig window;
    std::vector<std::string> sql_preload;
    std::vector<Asset> assets;
    // Plugin commands the page of window "main" may call ("plugin:fs|read_file").
    std::vector<std::string> granted;
};

// The SQL plugin's registry of open pools, in managed state.
struct SqlRegistry {
    std::shared_mutex lock;
    std::map<std::string, sql::Pool, std::less<>> pools;
};

// Answers of the dialog plugin; the window uses GTK dialogs, the headless
// server a scripted provider set by tests.
struct DialogProvider {
    // options: {"title", "directory", "multiple", "filters", "defaultPath"};
    // answers null (cancelled), a path or an array of paths.
    std::function<json(const json& options)> open;
    std::function<json(const json& options)> save;
    // options: {"title", "kind", "buttons"...}; answers true/false for a
    // confirmation (OK/Cancel), true for a plain message.
    std::function<json(const std::string& message, const json& options)> message;
};

// What kind of failure an error reply is, beside its text: the call's
// arguments refused, the command's own refusal (its text is for the user),
// the database busy or locked by another connection (the same call may
// succeed later), or anything else (a fault of the application).
enum class ErrorKind : std::uint8_t { Argument, Refusal, Busy, Internal };
// "argument", "refusal", "busy", "internal": the names every transport sends.
std::string_view error_kind_name(ErrorKind kind);

struct Reply {
    bool ok = true;
    std::string body;                 // JSON text when ok, error text otherwise
    std::vector<std::uint8_t> bytes;  // raw reply when `binary`
    bool binary = false;
    ErrorKind kind = ErrorKind::Internal;  // of an error reply
};
using ReplyFn = std::function<void(Reply)>;

struct Invocation {
    std::string name;
    json args;
    ReplyFn reply;
    // The argument error the call is answered with once its command is
    // found, when the channel could not take one of its arguments.
    std::string refused;
};

// An invocation of the command named in a parsed call envelope; the caller
// has checked that "cmd" is a string. "args" is moved out of the envelope.
Invocation invocation_from(ParsedCall& call);

class AppHandle;
using InvokeHandler = bool (*)(AppHandle&, Invocation&);
using SetupFn = void (*)(AppHandle&);

// One command of a plugin, declared as the command table declares its
// entries: its name within the plugin ("read_file" is called as
// "plugin:fs|read_file"), its function, the reply it answers (as the page's
// records name it: "bytes", "string | null", ...) and the arguments it
// reads, each with the accessor it reads it through. The function reads its
// arguments through Args made with this declaration, which refuses a read
// the declaration does not list; the page's map of plugin calls is checked
// against the same declarations (`--plugins`).
using PluginFn = Reply (*)(AppHandle&, Args&);
struct PluginCommand {
    static constexpr std::size_t kMaxArgs = 4;
    std::string_view name;
    PluginFn fn = nullptr;
    std::string_view reply;
    ArgSpec args[kMaxArgs] = {};

    constexpr std::size_t arg_count() const {
        std::size_t n = 0;
        while (n < kMaxArgs && !args[n].key.empty()) ++n;
        return n;
    }
};

// Whether a plugin's declarations name each command once and each argument
// of a command once (for the plugins' static_asserts).
constexpr bool plugin_commands_are_unique(std::span<const PluginCommand> commands) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        for (std::size_t j = i + 1; j < commands.size(); ++j)
            if (commands[i].name == commands[j].name) return false;
        for (std::size_t a = 0; a < commands[i].arg_count(); ++a)
            for (std::size_t b = a + 1; b < commands[i].arg_count(); ++b)
                if (commands[i].args[a].key == commands[i].args[b].key) return false;
    }
    return true;
}

struct Plugin {
    std::string name;
    std::function<void(AppHandle&)> init;  // throws std::exception on failure
    std::function<void(AppHandle&)> exit;
    // The commands the page may call ("plugin:NAME|COMMAND"), once granted.
    std::span<const PluginCommand> commands = {};
};

// Shared by the shell, the plugins and every command call.
class AppHandle {
public:
    AppContext context;
    UserDirs dirs;
    SqlRegistry sql;
    DialogProvider dialogs;
    Workers workers;

    // Window hooks (set by the window runner; empty when headless).
    std::function<bool(std::string_view label)> has_window;
    std::function<std::optional<std::string>(std::string_view label)> maximize_window;  // error text on failure

    InvokeHandler invoke_handler = nullptr;
    // Runs a short read-only call on the calling thread: true when it did
    // (the reply has been sent), false when the call is not one of them.
    InvokeHandler quick_handler = nullptr;
    std::vector<Plugin> plugins;
};

class Builder {
public:
    Builder& plugin(Plugin p) {
        plugins_.push_back(std::move(p));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler h) {
        handler_ = h;
        return *this;
    }
    Builder& quick_handler(InvokeHandler h) {
        quick_handler_ = h;
        return *this;
    }
    Builder& setup(SetupFn s) {
        setup_ = s;
        return *this;
    }

    // Creates the application object and initialises the plugins in
    // registration order. Throws std::exception naming the failing plugin.
    std::unique_ptr<AppHandle> build(AppContext context);
    SetupFn setup_fn() const { return setup_; }
    const std::vector<Plugin>& plugins() const { return plugins_; }

private:
    std::vector<Plugin> plugins_;
    InvokeHandler handler_ = nullptr;
    InvokeHandler quick_handler_ = nullptr;
    SetupFn setup_ = nullptr;
};

// Hands one call from the page to a plugin command or the command table.
// Exactly one reply is sent through inv.reply, possibly on another thread.
void dispatch(AppHandle& app, Invocation inv);
// The same, except that a short read-only command runs on the calling thread
// (saving the hand-over to a worker) when the application has a quick handler.
void dispatch_quick(AppHandle& app, Invocation inv);

// Every plugin command's declared arguments (key -> type name) and reply,
// in registration order, by the name the page calls it by:
// {"plugin:fs|read_file": {"args": {"path": "string"}, "reply": "bytes"}, ...}.
// The page's map of plugin calls is checked against it.
ojson plugin_contract(const std::vector<Plugin>& plugins);

// Runs the plugins' exit hooks (the SQL plugin closes its pools).
void shutdown(AppHandle& app);

// Fatal start-up failure: message on standard error, exit status 101.
[[noreturn]] void fatal(const std::string& message);

// The database file could not be opened or brought to this build's schema;
// what() is the shell's English detail for standard error, reason() the
// cause in Chinese for the user. The file is left as it was found.
class DatabaseOpenError : public std::runtime_error {
public:
    DatabaseOpenError(std::filesystem::path file, std::string reason, const std::string& detail)
        : std::runtime_error(detail), file_(std::move(file)), reason_(std::move(reason)) {}
    const std::filesystem::path& file() const { return file_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path file_;
    std::string reason_;
};

// The text of the message box shown before the exit for such a failure.
std::string database_open_message(const DatabaseOpenError& e);

// Shows a modal error box with no window behind it and waits until the user
// closes it; does nothing when no display can be opened.
void show_startup_failure(const std::string& title, const std::string& message);

// Window runner (GTK + WebKitGTK). Returns the event loop's exit status.
int run_window(AppHandle& app, SetupFn setup);

// ---- plugins of the shell
Plugin link_opener_plugin();
Plugin sql_plugin(std::string connection, std::vector<sql::Migration> migrations);
Plugin dialog_plugin();
Plugin fs_plugin();
Plugin system_open_plugin();
struct LogTargets {
    std::FILE* console = stdout;
    bool log_dir = true;  // the application's log folder, file named after the product
};
Plugin log_plugin(LogTargets targets);

// Reads a whole file for the page, within the file-system scope (everything
// below the user's home folder). Throws std::runtime_error with the text.
std::vector<std::uint8_t> fs_read_file(AppHandle& app, const std::string& path);

// Opens an http, https, mailto or tel address with the system's default
// program; other addresses are refused (returns false).
bool open_external(const std::string& url);

}  // namespace qs::shell
