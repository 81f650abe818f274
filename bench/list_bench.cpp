// Benchmark of the list commands on a project of 10,000 documents with
// 100,000 chapters, four disciplines and seven computed packages.
//
// Each command goes through the command table as the window sends it, on the
// application object with all its plugins (reply text included). Its
// reference is `sqlite3 -json` printing the same rows from the same database
// file, net of the tool's start-up (`sqlite3 -json FILE 'SELECT 1'`, run
// beside it). The two sides alternate (command, start-up, rows, command, …);
// each pair gives one ratio command / (rows - start-up), and the median
// ratio is printed. list_computed_packages answers counts, not rows: its
// figure is its median time (goal < 100 ms), shown beside the reference of
// the classification counts it is made of.
//
//   cmake --build build --target list_bench && build/list_bench [pairs]
#include "bench_app.hpp"
#include "large_project.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using qs::json;
using qs::bench::Clock;
using qs::bench::ms_since;

constexpr qs::bench::LargeProjectSize kSize{10000, 8000, 0};  // 100,000 chapters

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

// Wall time of `sqlite3 -json FILE SQL` with its output sent to /dev/null.
double sqlite3_json_ms(const std::string& file, const std::string& sql) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>("-json"), const_cast<char*>(file.c_str()),
                               const_cast<char*>(sql.c_str()), nullptr};
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("sqlite3");
        std::exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    double ms = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sqlite3 failed on: %s\n", sql.c_str());
        std::exit(1);
    }
    return ms;
}

struct Case {
    std::string label;
    std::string command;
    json args;
    std::string reference;  // the rows the command answers, as SQL for sqlite3
};

}  // namespace

int main(int argc, char** argv) {
    int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;

    qs::bench::BenchApp bench;
    qs::sql::Pool pool = bench.pool();
    auto started = Clock::now();
    qs::bench::LargeProject ids = qs::bench::build_large_project(pool, kSize);
    std::printf("fixture: %d documents, %lld chapters (%.0f ms)\n", kSize.documents,
                static_cast<long long>(pool.fetch_one("SELECT COUNT(*) FROM sections").i64(0)), ms_since(started));
    const std::string file = bench.db_file().string();
    const std::string project = std::to_string(ids.project);

    json packages = json::parse(bench.call("list_computed_packages", {{"projectId", ids.project}}).body);
    json largest;
    for (const auto& p : packages) {
        if (largest.is_null() || p["document_count"] > largest["document_count"]) largest = p;
    }
    std::printf("packages: %zu; largest \"%s\" with %lld entries\n", packages.size(),
                largest["label"].get<std::string>().c_str(),
                static_cast<long long>(largest["document_count"].get<std::int64_t>()));
    const std::string d = std::to_string(largest["discipline_id"].get<std::int64_t>());
    const std::string s = std::to_string(largest["subdiscipline_id"].get<std::int64_t>());

    // The package's entries: each document without chapters, else each of
    // its chapters, where the entry's own classification places it.
    const std::string entry_level = "CASE WHEN s.id IS NULL THEN d.classification_level ELSE s.classification_level END";
    const std::string entry_discipline = "CASE WHEN s.id IS NULL THEN d.discipline_id ELSE s.discipline_id END";
    const std::string entry_subdiscipline = "CASE WHEN s.id IS NULL THEN d.subdiscipline_id ELSE s.subdiscipline_id END";
    const std::string entries_sql =
        "SELECT CASE WHEN s.id IS NULL THEN 'document' ELSE 'section' END AS item_type, d.id AS source_document_id, "
        "s.id AS section_id, CASE WHEN s.id IS NULL THEN d.file_name ELSE d.file_name || ' - ' || s.name END AS "
        "display_name, CASE WHEN s.id IS NULL THEN d.file_name ELSE d.file_name || ' - ' || s.name || '.pdf' END AS "
        "export_file_name, d.file_name AS source_file_name, d.file_path, " +
        entry_level + " AS source_kind, " + entry_discipline + " AS discipline_id, " + entry_subdiscipline +
        " AS subdiscipline_id, s.start_page, s.end_page "
        "FROM source_documents d LEFT JOIN sections s ON s.source_document_id = d.id WHERE d.project_id = " +
        project + " AND (" + entry_level + " = 'project' OR (" + entry_level + " = 'discipline' AND " + entry_discipline +
        " = " + d + ") OR (" + entry_level + " = 'subdiscipline' AND " + entry_discipline + " = " + d + " AND " +
        entry_subdiscipline + " = " + s + ")) ORDER BY d.imported_at, d.id, s.start_page, s.end_page, s.id";

    const std::string documents_sql =
        "SELECT id, project_id, file_path, file_name, page_count, file_size, md5, imported_at, document_type, "
        "classification_level, discipline_id, subdiscipline_id, classification_status, classification_source, "
        "matched_rule_id FROM source_documents WHERE project_id = " +
        project + " ORDER BY imported_at";
    std::vector<Case> cases = {
        {"list_documents", "list_documents", {{"projectId", ids.project}}, documents_sql},
        {"list_document_rows (the same, by fields)", "list_document_rows", {{"projectId", ids.project}}, documents_sql},
        {"list_sections_by_project",
         "list_sections_by_project",
         {{"projectId", ids.project}},
         "SELECT s.id, s.source_document_id, s.name, s.start_page, s.end_page, s.section_type, s.classification_level, "
         "s.discipline_id, s.subdiscipline_id, s.classification_status, s.classification_source FROM sections s "
         "JOIN source_documents d ON s.source_document_id = d.id WHERE d.project_id = " +
             project + " ORDER BY d.id, s.start_page"},
        {"list_computed_package_documents (largest)",
         "list_computed_package_documents",
         {{"projectId", ids.project},
          {"disciplineId", largest["discipline_id"]},
          {"subdisciplineId", largest["subdiscipline_id"]}},
         entries_sql},
        {"list_computed_packages",
         "list_computed_packages",
         {{"projectId", ids.project}},
         "SELECT classification_level, discipline_id, subdiscipline_id, COUNT(*) AS n FROM (SELECT " + entry_level +
             " AS classification_level, " + entry_discipline + " AS discipline_id, " + entry_subdiscipline +
             " AS subdiscipline_id FROM source_documents d LEFT JOIN sections s ON s.source_document_id = d.id WHERE "
             "d.project_id = " +
             project + ") GROUP BY 1, 2, 3"},
    };

    std::printf("load before: %s\n", loadavg().c_str());
    std::printf("\n%-44s %10s %10s %10s %8s %10s\n", "", "command", "sqlite3", "start-up", "ratio", "reply");
    for (const auto& c : cases) {
        std::size_t reply_bytes = bench.call(c.command, c.args).body.size();  // warm caches
        sqlite3_json_ms(file, c.reference);
        std::vector<double> ratios, cmd_ms, rows_ms, start_ms;
        for (int i = 0; i < pairs; ++i) {
            auto start = Clock::now();
            reply_bytes = bench.call(c.command, c.args).body.size();
            double a = ms_since(start);
            double up = sqlite3_json_ms(file, "SELECT 1");
            double b = sqlite3_json_ms(file, c.reference);
            cmd_ms.push_back(a);
            rows_ms.push_back(b);
            start_ms.push_back(up);
            ratios.push_back(a / std::max(0.1, b - up));
        }
        std::printf("%-44s %8.1fms %8.1fms %8.1fms %7.2fx %8.2fMB\n", c.label.c_str(), qs::bench::median(cmd_ms),
                    qs::bench::median(rows_ms), qs::bench::median(start_ms), qs::bench::median(ratios), reply_bytes / 1e6);
    }
    std::printf("\ngoals: each ratio <= 1.5x; list_computed_packages < 100 ms (its time, not its ratio)\n");
    std::printf("load after: %s\n", loadavg().c_str());
    return 0;
}
