// Benchmark of the computed packages and the rule engine on a large project:
// 5,000 documents with 50,000 chapters, four disciplines, seven packages,
// and a template of 200 rules.
//
// The commands go through the command table exactly as the window sends
// them (reply text included), on the application object with all its
// plugins, logger included. Each figure is the median of several runs and is
// set against a reference measured in the same run:
//   - the computed packages against the bare SELECTs that read the same
//     rows through the same pool;
//   - the rule engine against the bare writes it makes (one UPDATE and one
//     read-back per document, in one transaction).
//
//   cmake --build build --target classification_bench && build/classification_bench [runs]
#include "bench_app.hpp"
#include "large_project.hpp"

#include "commands/classification_ops.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using qs::json;
using qs::bench::Clock;
using qs::bench::ms_since;

double time_median(int runs, const std::function<void()>& fn) {
    fn();  // warm the statement caches and the page cache
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        times.push_back(ms_since(start));
    }
    return qs::bench::median(times);
}

constexpr qs::bench::LargeProjectSize kSize{5000, 4000, 200};  // 50,000 chapters

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    qs::bench::BenchApp bench;
    qs::sql::Pool pool = bench.pool();
    auto call = [&bench](const std::string& name, json args) { return bench.call(name, std::move(args)); };

    auto started = Clock::now();
    qs::bench::LargeProject ids = qs::bench::build_large_project(pool, kSize);
    std::printf("fixture: %d documents, %lld chapters, %lld rules (%.0f ms)\n", kSize.documents,
                static_cast<long long>(pool.fetch_one("SELECT COUNT(*) FROM sections").i64(0)),
                static_cast<long long>(pool.fetch_one("SELECT COUNT(*) FROM template_classification_rules").i64(0)),
                ms_since(started));

    // The packages and the largest of them.
    json packages = json::parse(call("list_computed_packages", {{"projectId", ids.project}}).body);
    json largest;
    for (const auto& p : packages) {
        if (largest.is_null() || p["document_count"] > largest["document_count"]) largest = p;
    }
    std::printf("packages: %zu; largest \"%s\" with %lld entries\n", packages.size(),
                largest["label"].get<std::string>().c_str(),
                static_cast<long long>(largest["document_count"].get<std::int64_t>()));
    json entry_args = {{"projectId", ids.project},
                       {"disciplineId", largest["discipline_id"]},
                       {"subdisciplineId", largest["subdiscipline_id"]}};

    std::size_t reply_bytes = 0;
    double bare_packages = time_median(runs, [&] {
        pool.fetch_all(qs::commands::kSelectProjectDocuments, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectSections, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectDisciplines, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectSubdisciplines, {ids.project});
    });
    double cmd_packages = time_median(runs, [&] { call("list_computed_packages", {{"projectId", ids.project}}); });
    double bare_entries = time_median(runs, [&] {
        pool.fetch_all(qs::commands::kSelectProjectDocuments, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectSections, {ids.project});
    });
    double cmd_entries = time_median(runs,
                                     [&] { reply_bytes = call("list_computed_package_documents", entry_args).body.size(); });

    std::printf("\n%-44s %10s %10s %8s\n", "", "command", "bare", "ratio");
    std::printf("%-44s %8.1fms %8.1fms %7.2fx  (target <= 2x)\n", "list_computed_packages", cmd_packages, bare_packages,
                cmd_packages / bare_packages);
    std::printf("%-44s %8.1fms %8.1fms %7.2fx  (target <= 2x; reply %.1f MB)\n", "list_computed_package_documents (largest)",
                cmd_entries, bare_entries, cmd_entries / bare_entries, reply_bytes / 1e6);

    // The rule engine against the writes it makes, done bare.
    auto documents = qs::commands::load_project_documents(pool, ids.project);
    double bare_writes = time_median(runs, [&] {
        qs::sql::Conn c = pool.acquire();
        qs::sql::Transaction tx(c, true);
        for (const auto& d : documents) {
            if (d.classification_source == "manual") continue;
            qs::commands::apply_document_classification(c, d.id, "unclassified", std::nullopt, std::nullopt, "unclassified",
                                                        "auto", std::nullopt);
        }
        tx.commit();
        qs::commands::load_project_documents(pool, ids.project);
    });
    std::string rules_reply;
    double cmd_rules = time_median(runs, [&] {
        rules_reply = call("run_project_classification", {{"templateId", ids.template_id}, {"projectId", ids.project}}).body;
    });
    std::size_t classified = 0, conflicts = 0;
    for (const auto& d : json::parse(rules_reply)) {
        classified += d["classification_status"] == "auto_matched";
        conflicts += d["classification_status"] == "conflict";
    }
    std::printf("%-44s %8.1fms %8.1fms %7.2fx  (target < 1000 ms; %zu matched, %zu in conflict)\n",
                "run_project_classification (200 rules)", cmd_rules, bare_writes, cmd_rules / bare_writes, classified,
                conflicts);

    return 0;
}
