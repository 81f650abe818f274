// Hooks of the window runner for test and benchmark builds only: a script
// run in the page once it has loaded, whose JSON result is handed back.
// The shipped executable never sets them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qs::shell {

struct WindowHooks {
    std::string script;  // body of an async function run after the first load
    std::function<void(const std::string& json_result)> on_result;
    bool keep_open = false;  // keep the window after the script (else close it)
    // Body of an async function run after the first load that follows an
    // end of the web process; its result is handed back and the window closes.
    std::string restart_script;
    // Called with the text of each yes/no question shown; an answer given is
    // made through the shown dialog, none leaves it to the user.
    std::function<std::optional<bool>(const std::string& text)> on_question;
    // Called for each right click with the labels of the menu then shown
    // (empty: none).
    std::function<void(const std::vector<std::string>& labels)> on_context_menu;
    // Answers of the open dialog, taken in turn in place of the dialog (each
    // a system path, picked as the dialog would pick it).
    std::vector<std::string> open_answers;
    // Called each time a heading scan is handed to the scan's process.
    std::function<void()> on_scan_handed;
    // How long the scan's process is kept idle once the drafting panel is
    // closed (0: the shell's own time).
    unsigned scan_idle_seconds = 0;
};

WindowHooks& window_hooks();

}  // namespace qs::shell
