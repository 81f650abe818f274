// The browser tests' server: the front end's files and the command table on
// 127.0.0.1 only. A test tool; the application never starts it.
#pragma once

#include "shell/app.hpp"

#include <string>

namespace qs::app {

// Serves until standard input closes; returns the exit status.
int serve_http(shell::AppHandle& app, int port, const std::string& dist_dir);

}  // namespace qs::app
