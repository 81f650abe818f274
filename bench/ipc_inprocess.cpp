// In-process reference for the page round-trip benchmark: the same calls
// dispatched through the command table without the web view.
//   ipc_inprocess HOME_DIR FILE
#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "shell/app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

using namespace qs;
using Clock = std::chrono::steady_clock;

// Times list_projects one call at a time, then a thousand calls dispatched without waiting, then
// one file read, and prints the figures as one JSON line. main builds the application, warms it up
// with twenty calls, and drains the workers before shutdown. call() makes a callback reply
// blocking: its promise lives on the stack and is captured by reference, so f.get() must hold the
// function until the reply has come.
static shell::Reply call(shell::AppHandle& app, const char* cmd, json args) {
    std::promise<shell::Reply> p;
    auto f = p.get_future();
    shell::Invocation inv{cmd, std::move(args), [&p](shell::Reply r) { p.set_value(std::move(r)); }};
    shell::dispatch(app, std::move(inv));
    return f.get();
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    setenv("HOME", argv[1], 1);
    shell::Builder b;
    b.plugin(shell::sql_plugin(app::kConnection, app::migrations()))
        .plugin(shell::fs_plugin())
        .invoke_handler(&app::invoke_handler);
    shell::AppContext ctx;
    ctx.identifier = "com.brackwater.quillstone";
    ctx.product_name = "Quillstone";
    ctx.sql_preload = {app::kConnection};
    ctx.granted = {"plugin:fs|read_file"};
    auto app = b.build(std::move(ctx));
    for (int i = 0; i < 20; ++i) call(*app, "list_projects", json::object());

    auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) call(*app, "list_projects", json::object());
    double seq = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    t0 = Clock::now();
    // Sized up front because the callbacks hold a reference to it; i is captured by value since
    // the loop moves on before a reply need come.
    std::vector<std::promise<void>> done(1000);
    for (int i = 0; i < 1000; ++i) {
        shell::Invocation inv{"list_projects", json::object(), [&done, i](shell::Reply) { done[i].set_value(); }};
        shell::dispatch(*app, std::move(inv));
    }
    // A reply that came early is not lost, as its promise keeps the result until the future is
    // taken.
    for (auto& d : done) d.get_future().wait();
    double conc = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    t0 = Clock::now();
    auto r = call(*app, "plugin:fs|read_file", json{{"path", argv[2]}});
    double read = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("{\"seq_ms\":%.3f,\"conc_ms\":%.3f,\"read_ms\":%.3f,\"read_bytes\":%zu}\n", seq, conc, read, r.bytes.size());
    app->workers.drain();
    shell::shutdown(*app);
    return 0;
}
