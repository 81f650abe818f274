// The application object of the in-process benchmarks: every plugin (logger
// included, writing to /dev/null) over a fresh home folder in a temporary
// directory, commands sent through the command table as the window sends
// them, and the median of a series of times.
#pragma once

#include "app/startup.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace qs::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class BenchApp {
public:
    BenchApp() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qs-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        home_ = tmpl;
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
        devnull_ = std::fopen("/dev/null", "w");
        app_ = app::make_builder(devnull_).build(app::build_app_context());
    }
    ~BenchApp() {
        app_->workers.drain();
        shell::shutdown(*app_);
        std::error_code ec;
        if (!std::getenv("QS_BENCH_KEEP")) {
            std::filesystem::remove_all(home_, ec);
        } else {
            std::printf("kept %s\n", home_.c_str());
        }
    }

    shell::AppHandle& app() { return *app_; }
    sql::Pool pool() { return app_->sql.pools.at(app::kConnection); }
    std::filesystem::path db_file() const { return app_->dirs.config / "quillstone.db"; }

    // One command through the command table; a failure ends the benchmark.
    shell::Reply call(const std::string& name, json args) {
        std::promise<shell::Reply> done;
        auto fut = done.get_future();
        shell::Invocation inv;
        inv.name = name;
        inv.args = std::move(args);
        inv.reply = [&done](shell::Reply r) { done.set_value(std::move(r)); };
        shell::dispatch(*app_, std::move(inv));
        auto r = fut.get();
        if (!r.ok) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.body.c_str());
            std::exit(1);
        }
        return r;
    }

private:
    std::filesystem::path home_;
    std::FILE* devnull_ = nullptr;
    std::unique_ptr<shell::AppHandle> app_;
};

}  // namespace qs::bench
