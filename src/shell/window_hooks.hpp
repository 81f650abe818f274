// Hooks of the window runner for test and benchmark builds only: a script
// run in the page once it has loaded, whose JSON result is handed back.
// The shipped executable never sets them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qs::shell {

struct WindowHooks {
    std::string script;  // body of an async function run after the first load
    std::function<void(const std::string& json_result)> on_result;
    bool keep_open = false;  // keep the window after the script (else close it)
    // Called for each right click with the labels of the menu then shown
    // (empty: none).
    std::function<void(const std::vector<std::string>& labels)> on_context_menu;
    // Answers of the open dialog, taken in turn in place of the dialog (each
    // a system path, picked as the dialog would pick it).
    std::vector<std::string> open_answers;
};

WindowHooks& window_hooks();

}  // namespace qs::shell
