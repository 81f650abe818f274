// Hooks of the window runner for test and benchmark builds only: a script
// run in the page once it has loaded, whose JSON result is handed back.
// The shipped executable never sets them.
#pragma once

#include <functional>
#include <string>

namespace qs::shell {

struct WindowHooks {
    std::string script;  // body of an async function run after the first load
    std::function<void(const std::string& json_result)> on_result;
    bool keep_open = false;  // keep the window after the script (else close it)
};

WindowHooks& window_hooks();

}  // namespace qs::shell
