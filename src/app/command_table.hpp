#pragma once

#include "commands/common.hpp"
#include "shell/app.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace qs::app {

// The command registered under exactly this name, or an empty entry.
commands::Command find_command(std::string_view name);
std::vector<std::string_view> command_names();
// Every command's declared arguments (key -> type name), reply record and
// failure texts, in table order:
// {"name": {"args": {...}, "reply": "...", "failures": ["...", ...]}, ...}.
// The page's map of commands is checked against the arguments and replies.
ojson command_contract();
// The fields of every record a command answers, as {"Project": ["id", ...], ...}.
ojson record_fields();
// The limits of shell/limits.hpp that the page's own limits depend on, as
// {"kMaxCallFrame": 67108864, ...}.
ojson paired_limits();

// Strict (the tests): a command's own failure text (a refusal or busy) that
// its entry does not declare is answered as an internal error naming the
// command and the text. Otherwise (the app) the text is answered unchanged
// and a warning is logged. Off until set.
void set_strict_failure_texts(bool strict);

// Decodes nothing itself: runs one command with its argument object on the
// calling thread and turns every outcome into one reply.
shell::Reply run_command(shell::AppHandle& app, commands::Command fn, std::string_view name, json& args);

// The shell's invoke handler: true when the name is registered; the call
// then runs as a task and replies through the invocation.
bool invoke_handler(shell::AppHandle& app, shell::Invocation& inv);

// Whether the command only reads small tables, touches no file and so
// answers in well under a millisecond without blocking.
bool is_quick_command(std::string_view name);
// The shell's quick handler: runs a quick command on the calling thread and
// replies through the invocation (true); false, the invocation untouched,
// for every other name.
bool quick_handler(shell::AppHandle& app, shell::Invocation& inv);

}  // namespace qs::app
