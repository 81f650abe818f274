// The window application: start-up, then the event loop.
#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>

namespace qs::app {

int run() {
    shell::Builder builder = make_builder();
    shell::AppContext ctx = build_context_on_thread();
    std::unique_ptr<shell::AppHandle> app;
    try {
        app = builder.build(std::move(ctx));
    } catch (const shell::DatabaseOpenError& e) {
        // The user sees why nothing starts; standard error keeps the detail.
        std::string message = shell::database_open_message(e);
        std::fprintf(stderr, "%s\n", message.c_str());
        shell::show_startup_failure("青石 — 无法打开数据库", message);
        shell::fatal(e.what());
    } catch (const std::exception& e) {
        shell::fatal(e.what());
    }
    int status = shell::run_window(*app, builder.setup_fn());
    shell::shutdown(*app);
    std::fflush(stdout);
    // Command tasks still running are not waited for.
    std::_Exit(status);
}

}  // namespace qs::app
