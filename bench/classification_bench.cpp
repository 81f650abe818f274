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
#include "app/startup.hpp"
#include "commands/classification_ops.hpp"
#include "shell/app.hpp"
#include "shell/log.hpp"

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

using Clock = std::chrono::steady_clock;
using qs::json;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double time_median(int runs, const std::function<void()>& fn) {
    fn();  // warm the statement caches and the page cache
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        times.push_back(ms_since(start));
    }
    return median(times);
}

qs::shell::Reply call(qs::shell::AppHandle& app, const std::string& name, json args) {
    std::promise<qs::shell::Reply> done;
    auto fut = done.get_future();
    qs::shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.reply = [&done](qs::shell::Reply r) { done.set_value(std::move(r)); };
    qs::shell::dispatch(app, std::move(inv));
    auto r = fut.get();
    if (!r.ok) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.body.c_str());
        std::exit(1);
    }
    return r;
}

constexpr int kDocuments = 5000;
constexpr int kDocumentsWithChapters = 4000;  // 2,000 with 13 chapters and 2,000 with 12: 50,000
constexpr int kRules = 200;

const char* const kWords[] = {"电气", "暖通", "消防", "弱电", "高压", "低压", "照明", "空调",
                              "通风", "招标", "技术", "图纸", "说明", "合同", "清单", "LVSB"};

struct Ids {
    std::int64_t project = 0;
    std::int64_t template_id = 0;
    std::vector<std::int64_t> disciplines;                    // 电气, 暖通, 消防, 弱电
    std::vector<std::pair<std::int64_t, std::int64_t>> subs;  // (discipline, subdiscipline)
};

Ids build_fixture(qs::sql::Pool& pool) {
    Ids ids;
    qs::sql::Conn c = pool.acquire();
    qs::sql::Transaction tx(c, true);
    const char* stamp = "2025-01-01T00:00:00Z";
    ids.project = c.execute("INSERT INTO projects (name, description, created_at, updated_at) VALUES ('大项目', NULL, ?, ?)",
                            {stamp, stamp})
                      .last_insert_id;
    const char* discipline_names[] = {"电气", "暖通", "消防", "弱电"};
    for (int i = 0; i < 4; ++i) {
        ids.disciplines.push_back(
            c.execute("INSERT INTO disciplines (project_id, name, export_folder, sort_order) VALUES (?, ?, ?, ?)",
                      {ids.project, discipline_names[i], discipline_names[i], i})
                .last_insert_id);
    }
    const std::pair<int, const char*> sub_names[] = {{0, "高压"}, {0, "低压"}, {0, "照明"}, {1, "空调"}, {1, "通风"}};
    int sort = 0;
    for (const auto& [d, name] : sub_names) {
        auto id = c.execute("INSERT INTO subdisciplines (discipline_id, name, sort_order) VALUES (?, ?, ?)",
                            {ids.disciplines[d], name, sort++})
                      .last_insert_id;
        ids.subs.emplace_back(ids.disciplines[d], id);
    }

    // A classification for the i-th row: project, one of the four
    // disciplines, one of the five subdisciplines, or none.
    auto classification = [&](int i) -> std::tuple<std::string, qs::sql::Param, qs::sql::Param> {
        int k = i % 16;
        if (k == 0) return {"project", nullptr, nullptr};
        if (k <= 5) return {"discipline", ids.disciplines[k % 4], nullptr};
        if (k <= 12) {
            auto [d, s] = ids.subs[k % 5];
            return {"subdiscipline", d, s};
        }
        return {"unclassified", nullptr, nullptr};
    };

    char imported[32];
    for (int i = 0; i < kDocuments; ++i) {
        std::string word = kWords[i % 16];
        std::string name = "文档-" + std::to_string(i) + "-" + word + (i % 3 == 0 ? "-技术规范" : "") + ".pdf";
        std::string path = std::string("C:\\投标\\") + kWords[(i / 7) % 16] + "\\" + name;
        std::snprintf(imported, sizeof imported, "2025-%02d-%02dT%02d:%02d:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
        auto [level, d, s] = classification(i * 7);
        auto doc = c.execute(
                        "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, "
                        "imported_at, classification_level, discipline_id, subdiscipline_id, classification_status, "
                        "classification_source) VALUES (?, ?, ?, 400, 1000, 'md5', ?, ?, ?, ?, ?, ?)",
                        {ids.project, path, name, std::string(imported), level, d, s,
                         level == "unclassified" ? "unclassified" : "manual_confirmed", i % 10 == 0 ? "manual" : "auto"})
                       .last_insert_id;
        if (i >= kDocumentsWithChapters) continue;
        int chapters = i % 2 == 0 ? 13 : 12;
        for (int k = 0; k < chapters; ++k) {
            auto [cl, cd, cs] = classification(i * 13 + k);
            c.execute(
                "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type, "
                "classification_level, discipline_id, subdiscipline_id, classification_status) "
                "VALUES (?, ?, ?, ?, 'unassigned', ?, ?, ?, ?)",
                {doc, "第" + std::to_string(k + 1) + "章 " + kWords[k % 16], k * 20 + 1, k * 20 + 20, cl, cd, cs,
                 cl == "unclassified" ? "unclassified" : "manual_confirmed"});
        }
    }

    // The template: the project's disciplines (one in other letter case),
    // their subdisciplines and 200 rules of every scope, type and level.
    ids.template_id = c.execute("INSERT INTO templates (name, description, created_at) VALUES ('数据中心', NULL, ?)", {stamp})
                          .last_insert_id;
    std::vector<std::int64_t> td;
    const char* template_disciplines[] = {"电气", "暖通", "消防", "弱电", "缺失"};
    for (int i = 0; i < 5; ++i) {
        td.push_back(c.execute("INSERT INTO template_disciplines (template_id, name, export_folder, sort_order) VALUES (?, ?, ?, ?)",
                               {ids.template_id, template_disciplines[i], template_disciplines[i], i})
                         .last_insert_id);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> ts;
    for (const auto& [d, name] : sub_names) {
        ts.emplace_back(td[d], c.execute("INSERT INTO template_subdisciplines (template_discipline_id, name, sort_order) "
                                         "VALUES (?, ?, 0)",
                                         {td[d], name})
                                   .last_insert_id);
    }
    const char* scopes[] = {"file_name", "relative_path"};
    const char* types[] = {"contains", "contains", "contains", "starts_with", "equals"};
    for (int r = 0; r < kRules; ++r) {
        std::string keywords = std::string("关键词") + std::to_string(r) + ", 别名" + std::to_string(r) + ";" +
                               kWords[r % 16] + (r % 4 == 0 ? "-技术" : "") + "\n" + "Extra" + std::to_string(r);
        std::string type = types[r % 5];
        if (type == "starts_with") keywords = std::string(r % 2 ? "c:/投标/" : "文档-") + std::to_string(r % 10) + "," + keywords;
        int level = r % 3;  // 0 project, 1 discipline, 2 subdiscipline
        qs::sql::Param d = nullptr, s = nullptr;
        if (level == 1) d = td[r % 5];
        if (level == 2) {
            d = ts[r % 5].first;
            s = ts[r % 5].second;
        }
        c.execute(
            "INSERT INTO template_classification_rules (template_id, name, enabled, priority, match_scope, match_type, "
            "keywords, target_level, target_template_discipline_id, target_template_subdiscipline_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {ids.template_id, "规则" + std::to_string(r), r % 17 == 0 ? 0 : 1, (r * 37) % 10, scopes[(r / 3) % 2], type,
             keywords, level == 0 ? "project" : level == 1 ? "discipline" : "subdiscipline", d, s});
    }
    tx.commit();
    return ids;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    std::string home_tmpl = (std::filesystem::temp_directory_path() / "qs-bench-XXXXXX").string();
    if (!mkdtemp(home_tmpl.data())) return 1;
    std::filesystem::path home = home_tmpl;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);

    std::FILE* devnull = std::fopen("/dev/null", "w");
    auto app = qs::app::make_builder(devnull).build(qs::app::build_app_context());
    qs::sql::Pool pool = app->sql.pools.at(qs::app::kConnection);

    auto started = Clock::now();
    Ids ids = build_fixture(pool);
    std::printf("fixture: %d documents, %lld chapters, %lld rules (%.0f ms)\n", kDocuments,
                static_cast<long long>(pool.fetch_one("SELECT COUNT(*) FROM sections").i64(0)),
                static_cast<long long>(pool.fetch_one("SELECT COUNT(*) FROM template_classification_rules").i64(0)),
                ms_since(started));

    // The packages and the largest of them.
    json packages = json::parse(call(*app, "list_computed_packages", {{"projectId", ids.project}}).body);
    json largest;
    for (const auto& p : packages) {
        if (largest.is_null() || p["document_count"] > largest["document_count"]) largest = p;
    }
    std::printf("packages: %zu; largest \"%s\" with %lld entries\n", packages.size(),
                largest["label"].get<std::string>().c_str(), static_cast<long long>(largest["document_count"].get<std::int64_t>()));
    json entry_args = {{"projectId", ids.project}, {"disciplineId", largest["discipline_id"]},
                       {"subdisciplineId", largest["subdiscipline_id"]}};

    std::size_t reply_bytes = 0;
    double bare_packages = time_median(runs, [&] {
        pool.fetch_all(qs::commands::kSelectProjectDocuments, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectSections, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectDisciplines, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectSubdisciplines, {ids.project});
    });
    double cmd_packages = time_median(runs, [&] { call(*app, "list_computed_packages", {{"projectId", ids.project}}); });
    double bare_entries = time_median(runs, [&] {
        pool.fetch_all(qs::commands::kSelectProjectDocuments, {ids.project});
        pool.fetch_all(qs::commands::kSelectProjectSections, {ids.project});
    });
    double cmd_entries = time_median(runs, [&] { reply_bytes = call(*app, "list_computed_package_documents", entry_args).body.size(); });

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
        rules_reply = call(*app, "run_project_classification", {{"templateId", ids.template_id}, {"projectId", ids.project}}).body;
    });
    std::size_t classified = 0, conflicts = 0;
    for (const auto& d : json::parse(rules_reply)) {
        classified += d["classification_status"] == "auto_matched";
        conflicts += d["classification_status"] == "conflict";
    }
    std::printf("%-44s %8.1fms %8.1fms %7.2fx  (target < 1000 ms; %zu matched, %zu in conflict)\n",
                "run_project_classification (200 rules)", cmd_rules, bare_writes, cmd_rules / bare_writes, classified,
                conflicts);

    app->workers.drain();
    qs::shell::shutdown(*app);
    std::error_code ec;
    if (!std::getenv("QS_BENCH_KEEP")) std::filesystem::remove_all(home, ec); else std::printf("kept %s\n", home.c_str());
    return 0;
}
