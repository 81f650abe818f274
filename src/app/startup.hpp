// Start-up of the application: context, plugin list, migrations, set-up step.
#pragma once

#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace qs::app {

inline constexpr const char* kConnection = "sqlite:quillstone.db";
inline constexpr const char* kTarget = "quillstone_lib";

std::vector<shell::Asset> embedded_assets();
std::vector<shell::Asset> embedded_migrations();

// The schema migrations of the list in startup.cpp, in version order.
std::vector<sql::Migration> migrations();

// The build-time application context.
shell::AppContext build_app_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it; exits 101 when that fails.
shell::AppContext build_context_on_thread();

// The application object with the plugins in order, the command table
// and the set-up step. `console` is where the logger's console target writes.
shell::Builder make_builder(std::FILE* console = stdout);

// The set-up step: maximise window "main", log "Quillstone starting".
void setup(shell::AppHandle& app);

// The window application; returns only through process exit.
int run();

}  // namespace qs::app
