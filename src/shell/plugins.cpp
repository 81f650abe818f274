// The dialog and file-system plugins: their commands and the declarations
// the shell's dispatch finds them by.
#include "shell/app.hpp"
#include "shell/fs_scope.hpp"
#include "shell/path_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qs::shell {

namespace {

constexpr ArgSpec text(std::string_view key) { return {key, ArgRead::Text, arg_type_name(ArgRead::Text)}; }
// A structured value the command hands on as it came; `type` names what it
// holds (the page's type of it).
constexpr ArgSpec value(std::string_view key, std::string_view type) { return {key, ArgRead::Value, type}; }

Reply json_reply(const json& v) {
    Reply r;
    r.body = dump_json(v);
    return r;
}

// The options of a dialog; absent or null, none.
json dialog_options(Args& args) {
    const json* options = args.optional("options");
    return options ? *options : json::object();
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

Reply dialog_open(AppHandle& app, Args& args) {
    json options = dialog_options(args);
    if (!app.dialogs.open) throw std::runtime_error("dialogs are not available");
    json picked = app.dialogs.open(options);
    const bool folders = options.is_object() && options.contains("directory") && options["directory"] == true;
    grant_picked(picked, folders);
    return json_reply(picked);
}

Reply dialog_save(AppHandle& app, Args& args) {
    json options = dialog_options(args);
    if (!app.dialogs.save) throw std::runtime_error("dialogs are not available");
    return json_reply(app.dialogs.save(options));
}

Reply dialog_message(AppHandle& app, Args& args) {
    std::string message = args.text("message");
    json options = dialog_options(args);
    if (!app.dialogs.message) throw std::runtime_error("dialogs are not available");
    return json_reply(app.dialogs.message(message, options));
}

Reply fs_read(AppHandle& app, Args& args) {
    Reply r;
    r.binary = true;
    r.bytes = fs_read_file(app, args.text("path"));
    return r;
}

// Open and save answer null (cancelled), a carried path or, for an open
// dialog of several files, a list of them; a message answers true, a
// confirmation whether the user said yes.
constexpr PluginCommand kDialogCommands[] = {
    {"open", &dialog_open, "string | string[] | null", {value("options", "OpenDialogOptions?")}},
    {"save", &dialog_save, "string | null", {value("options", "SaveDialogOptions?")}},
    {"message", &dialog_message, "boolean", {text("message"), value("options", "MessageOptions?")}},
};
static_assert(plugin_commands_are_unique(kDialogCommands), "a dialog command or argument is declared twice");

constexpr PluginCommand kFsCommands[] = {
    {"read_file", &fs_read, "bytes", {text("path")}},
};
static_assert(plugin_commands_are_unique(kFsCommands), "a file-system command or argument is declared twice");

}  // namespace

Plugin dialog_plugin() { return Plugin{"dialog", nullptr, nullptr, kDialogCommands}; }
Plugin fs_plugin() { return Plugin{"fs", nullptr, nullptr, kFsCommands}; }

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

}  // namespace qs::shell
