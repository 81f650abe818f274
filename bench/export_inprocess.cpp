// The export file commands timed inside one process, without the JSON
// transport of quillstone-headless: the command function alone, called as
// the command table calls it, with its arguments as the request parser
// stores them (a large byte array as one binary node).
//
//   export_inprocess save PATH BYTES RUNS   median ms of save_pdf_bytes
//   export_inprocess scan FOLDER RUNS       median ms of list_pdfs_in_folder
//
// Built by bench/export_bench.py against build/libquillstone_lib.a.
#include "commands/commands.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using qs::json;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Fn>
double time_ms(Fn&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s save PATH BYTES RUNS | scan FOLDER RUNS\n", argv[0]);
        return 2;
    }
    qs::shell::AppHandle app;
    std::vector<double> times;
    try {
        if (std::strcmp(argv[1], "save") == 0 && argc == 5) {
            std::vector<std::uint8_t> data(std::strtoull(argv[3], nullptr, 10));
            std::mt19937_64 rng(7);
            for (auto& b : data) b = static_cast<std::uint8_t>(rng());
            int runs = std::atoi(argv[4]);
            for (int i = 0; i <= runs; ++i) {
                json args = {{"filePath", argv[2]}, {"data", json::binary(data)}};  // copied outside the timing
                qs::Args a("save_pdf_bytes", args);
                double ms = time_ms([&] { qs::commands::save_pdf_bytes(app, a); });
                if (i > 0) times.push_back(ms);  // the first run warms up
            }
        } else if (std::strcmp(argv[1], "scan") == 0) {
            int runs = std::atoi(argv[3]);
            std::size_t n = 0;
            for (int i = 0; i <= runs; ++i) {
                json args = {{"folderPath", argv[2]}};
                qs::Args a("list_pdfs_in_folder", args);
                double ms = time_ms([&] { n = qs::commands::list_pdfs_in_folder(app, a).size(); });
                if (i > 0) times.push_back(ms);
            }
            if (n == 0) std::fprintf(stderr, "no PDF files found\n");
        } else {
            return 2;
        }
    } catch (const qs::commands::CommandError& e) {
        std::fprintf(stderr, "%s\n", e.text().c_str());
        return 1;
    }
    std::printf("%.3f\n", median(times));
    return 0;
}
