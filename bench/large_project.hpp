// A large project written straight into the database for the benchmarks:
// documents of which the first ones have 12 or 13 chapters each, four
// disciplines (电气 with three subdisciplines, 暖通 with two, 消防 and 弱电
// with none), every document and chapter classified at one of the levels
// in a fixed rotation, and a template of keyword rules.
#pragma once

#include "shell/sql.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qs::bench {

// Fills the database with one project and one template in a single transaction and hands back the
// ids the benchmarks put in their command arguments. Every value follows from the row's index, so
// two runs of the same size write the same content. Rows go in parent first, because each insert's
// last_insert_id feeds the rows below it: disciplines, subdisciplines, documents, then their
// chapters. Each call adds another project and template.
struct LargeProject {
    std::int64_t project = 0;
    std::int64_t template_id = 0;
    std::vector<std::int64_t> disciplines;                    // 电气, 暖通, 消防, 弱电
    std::vector<std::pair<std::int64_t, std::int64_t>> subs;  // (discipline, subdiscipline)
};

// Zero rules still writes the template with its disciplines. 4000 documents with chapters give
// 4000 * 12.5 = 50,000 chapters.
struct LargeProjectSize {
    int documents;
    int documents_with_chapters;  // alternately 13 and 12 chapters
    int rules;
};

// Indexed with a literal % 16 below, so the list must keep at least sixteen entries.
inline const char* const kWords[] = {"电气", "暖通", "消防", "弱电", "高压", "低压", "照明", "空调",
                                     "通风", "招标", "技术", "图纸", "说明", "合同", "清单", "LVSB"};

inline LargeProject build_large_project(sql::Pool& pool, const LargeProjectSize& size) {
    LargeProject ids;
    sql::Conn c = pool.acquire();
    sql::Transaction tx(c, true);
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
    // The number is an index into discipline_names, and the template reuses it for td, so both
    // lists must start with the same disciplines in the same order.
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
    auto classification = [&](int i) -> std::tuple<std::string, sql::Param, sql::Param> {
        // Of every 16 consecutive values one is project level, five discipline, seven
        // subdiscipline and three unclassified. For i = 23, k is 7 and subs[2] gives 电气 with 照明.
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
    for (int i = 0; i < size.documents; ++i) {
        std::string word = kWords[i % 16];
        std::string name = "文档-" + std::to_string(i) + "-" + word + (i % 3 == 0 ? "-技术规范" : "") + ".pdf";
        std::string path = std::string("C:\\投标\\") + kWords[(i / 7) % 16] + "\\" + name;
        // Days stop at 28 so that every month accepts them. The times do not rise with the id and
        // repeat after 840 documents, so sorting by imported_at has both real work and ties.
        std::snprintf(imported, sizeof imported, "2025-%02d-%02dT%02d:%02d:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
        // 7 shares no factor with 16, so sixteen documents in a row still meet every case of the
        // rotation.
        auto [level, d, s] = classification(i * 7);
        // Every tenth document is marked manual, the source that the bare writes of the rule
        // benchmark skip.
        auto doc = c.execute(
                        "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, "
                        "imported_at, classification_level, discipline_id, subdiscipline_id, classification_status, "
                        "classification_source) VALUES (?, ?, ?, 400, 1000, 'md5', ?, ?, ?, ?, ?, ?)",
                        {ids.project, path, name, std::string(imported), level, d, s,
                         level == "unclassified" ? "unclassified" : "manual_confirmed", i % 10 == 0 ? "manual" : "auto"})
                       .last_insert_id;
        if (i >= size.documents_with_chapters) continue;
        int chapters = i % 2 == 0 ? 13 : 12;
        // Chapters are 20 pages each without gaps; the thirteenth ends at page 260, inside the 400
        // pages given to the document.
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

    // The template: the project's disciplines (one missing from the
    // project), their subdisciplines and rules of every scope, type and level.
    ids.template_id = c.execute("INSERT INTO templates (name, description, created_at) VALUES ('数据中心', NULL, ?)",
                                {stamp})
                          .last_insert_id;
    std::vector<std::int64_t> td;
    const char* template_disciplines[] = {"电气", "暖通", "消防", "弱电", "缺失"};
    for (int i = 0; i < 5; ++i) {
        td.push_back(
            c.execute("INSERT INTO template_disciplines (template_id, name, export_folder, sort_order) VALUES (?, ?, ?, ?)",
                      {ids.template_id, template_disciplines[i], template_disciplines[i], i})
                .last_insert_id);
    }
    // Each pair keeps a subdiscipline with its own discipline, so a rule that takes both from one
    // entry cannot mix them.
    std::vector<std::pair<std::int64_t, std::int64_t>> ts;
    for (const auto& [d, name] : sub_names) {
        ts.emplace_back(td[d], c.execute("INSERT INTO template_subdisciplines (template_discipline_id, name, sort_order) "
                                         "VALUES (?, ?, 0)",
                                         {td[d], name})
                                   .last_insert_id);
    }
    const char* scopes[] = {"file_name", "relative_path"};
    const char* types[] = {"contains", "contains", "contains", "starts_with", "equals"};
    // Level, scope and type slot have cycles that meet only after 30 rules, so any 30 in a row
    // hold every combination.
    for (int r = 0; r < size.rules; ++r) {
        // Four keywords with three different separators. Rule 20 gets 关键词20, 别名20, 高压-技术 and
        // Extra20; the third occurs in the name of document 36, 文档-36-高压-技术规范.pdf.
        std::string keywords = std::string("关键词") + std::to_string(r) + ", 别名" + std::to_string(r) + ";" +
                               kWords[r % 16] + (r % 4 == 0 ? "-技术" : "") + "\n" + "Extra" + std::to_string(r);
        std::string type = types[r % 5];
        // Rule 8 gains the prefix 文档-8, which begins the names of documents 8, 80 to 89, 800 and
        // so on.
        if (type == "starts_with")
            keywords = std::string(r % 2 ? "c:/投标/" : "文档-") + std::to_string(r % 10) + "," + keywords;
        int level = r % 3;  // 0 project, 1 discipline, 2 subdiscipline
        sql::Param d = nullptr, s = nullptr;
        // Can pick the discipline the project lacks: rule 4 has level 1 and takes td[4], 缺失.
        if (level == 1) d = td[r % 5];
        if (level == 2) {
            d = ts[r % 5].first;
            s = ts[r % 5].second;
        }
        // Every seventeenth rule is disabled, 12 of 200. Priorities run 0, 7, 4, 1, 8 and on
        // through all ten values before repeating, so they do not follow insertion order and many
        // rules share one.
        c.execute(
            "INSERT INTO template_classification_rules (template_id, name, enabled, priority, match_scope, match_type, "
            "keywords, target_level, target_template_discipline_id, target_template_subdiscipline_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {ids.template_id, "规则" + std::to_string(r), r % 17 == 0 ? 0 : 1, (r * 37) % 10, scopes[(r / 3) % 2], type,
             keywords,
             level == 0   ? "project"
             : level == 1 ? "discipline"
                          : "subdiscipline",
             d, s});
    }
    // Must come before the ids are used: other connections, and the sqlite3 process of the list
    // benchmark, see none of these rows until the commit.
    tx.commit();
    return ids;
}

}  // namespace qs::bench
