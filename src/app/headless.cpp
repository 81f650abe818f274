// quillstone-headless: the application's start-up and command table without
// a window. Reads one request a line on standard input,
//   {"id": ..., "cmd": "...", "args": ...}
// and writes one line per call, {"id": ..., "ok": value} or
// {"id": ..., "err": "text", "kind": "argument" | "refusal" | "busy" | "internal"},
// in the order the calls finish. With QS_STRICT_FAILURES=1 in its
// environment (the tests set it) a command's failure text outside its
// declared list is answered as an internal error.
#include "app/headless.hpp"

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "app/http_server.hpp"
#include "shell/log.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace qs::app {

namespace {

struct Output {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = 0;

    void write_line(const std::string& line) {
        std::lock_guard g(mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

std::string reply_line(const json& id, const shell::Reply& r) {
    std::string line = "{\"id\":" + dump_json(id);
    if (!r.ok) {
        return line + ",\"err\":" + dump_json(json(r.body)) + ",\"kind\":\"" + std::string(shell::error_kind_name(r.kind)) +
               "\"}";
    }
    if (r.binary) {
        json arr = json::array();
        for (auto b : r.bytes) arr.push_back(b);
        return line + ",\"ok\":" + dump_json(arr) + "}";
    }
    if (r.body.empty()) return line + ",\"ok\":null}";
    // A reply's line breaks stand between its values only (a string's are
    // escaped): left out, the reply keeps to its one line.
    line.reserve(line.size() + r.body.size() + 8);
    line += ",\"ok\":";
    for (char c : r.body)
        if (c != '\n') line += c;
    return line + "}";
}

int run_lines(shell::AppHandle& app) {
    Output out;
    std::string line;
    // Requests can be many megabytes long; read them in blocks, not through
    // stdio's character-at-a-time synchronisation.
    std::ios::sync_with_stdio(false);
    while (std::getline(std::cin, line)) {
        if (line.empty() || line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ParsedCall call;
        try {
            call = parse_call(line);
        } catch (const std::exception& e) {
            out.write_line(reply_line(
                nullptr,
                shell::Reply{false, std::string("invalid request: ") + e.what(), {}, false, shell::ErrorKind::Argument}));
            continue;
        }
        json& req = call.root;
        json id = req.is_object() && req.contains("id") ? req["id"] : json(nullptr);
        if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
            out.write_line(reply_line(
                id,
                shell::Reply{
                    false, "invalid request: expected {\"id\", \"cmd\", \"args\"}", {}, false, shell::ErrorKind::Argument}));
            continue;
        }
        shell::Invocation inv = shell::invocation_from(call);
        {
            std::lock_guard g(out.mutex);
            ++out.pending;
        }
        inv.reply = [&out, id](shell::Reply r) {
            out.write_line(reply_line(id, r));
            std::lock_guard g(out.mutex);
            if (--out.pending == 0) out.done.notify_all();
        };
        shell::dispatch(app, std::move(inv));
    }
    std::unique_lock lk(out.mutex);
    out.done.wait(lk, [&] { return out.pending == 0; });
    return 0;
}

}  // namespace

int run_headless(int argc, char** argv) {
    int http_port = -1;
    std::string dist_dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--http") == 0 && i + 1 < argc) {
            http_port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--dist") == 0 && i + 1 < argc) {
            dist_dir = argv[++i];
        } else if ((std::strcmp(argv[i], "--contract") == 0 || std::strcmp(argv[i], "--records") == 0 ||
                    std::strcmp(argv[i], "--plugins") == 0 || std::strcmp(argv[i], "--limits") == 0) &&
                   argc == 2) {
            // The commands' declared arguments and replies, the fields of
            // their records, the plugin commands' declarations or the limits
            // the page pairs with its own, for the page's check of its maps,
            // its types and its limits.
            const char* what = argv[i];
            std::string text = dump_json(std::strcmp(what, "--contract") == 0  ? command_contract()
                                         : std::strcmp(what, "--records") == 0 ? record_fields()
                                         : std::strcmp(what, "--plugins") == 0
                                             ? shell::plugin_contract(make_builder(stderr).plugins())
                                             : paired_limits());
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else {
            std::fprintf(stderr,
                         "usage: quillstone-headless [--http PORT [--dist DIR] | --contract | --records | --plugins | "
                         "--limits]\n");
            return 2;
        }
    }
    if (const char* strict = std::getenv("QS_STRICT_FAILURES"); strict && std::strcmp(strict, "1") == 0)
        set_strict_failure_texts(true);
    // Log records go to standard error so that standard output carries replies only.
    shell::Builder builder = make_builder(stderr);
    shell::AppContext ctx = build_context_on_thread();
    std::unique_ptr<shell::AppHandle> app;
    try {
        app = builder.build(std::move(ctx));
    } catch (const std::exception& e) {
        shell::fatal(e.what());
    }
    int status = http_port >= 0 ? serve_http(*app, http_port, dist_dir) : run_lines(*app);
    app->workers.drain();
    shell::shutdown(*app);
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace qs::app
