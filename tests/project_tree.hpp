// Fixtures for the project, discipline and document tests: direct SQL on the
// test database, raw replies (to see key order), and one project with
// everything that can hang on it.
#pragma once

#include "support.hpp"

#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/sql.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

namespace qs::test {

inline std::int64_t sql_insert(TestApp& t, const char* statement, const sql::Params& p = {}) {
    return t.pool().execute(statement, p).last_insert_id;
}

inline std::int64_t sql_scalar(TestApp& t, const std::string& statement, const sql::Params& p = {}) {
    return t.pool().fetch_one(statement, p).i64(0);
}

inline bool row_exists(TestApp& t, const std::string& table, std::int64_t id) {
    return sql_scalar(t, "SELECT COUNT(*) FROM " + table + " WHERE id = ?", {id}) == 1;
}

// The reply of one call as the caller receives it, parsed keeping key order.
inline ojson ordered_reply(TestApp& t, const std::string& cmd, json args) {
    std::promise<shell::Reply> done;
    auto fut = done.get_future();
    shell::Invocation inv;
    inv.name = cmd;
    inv.args = std::move(args);
    inv.reply = [&done](shell::Reply r) { done.set_value(std::move(r)); };
    shell::dispatch(t.app(), std::move(inv));
    shell::Reply r = fut.get();
    EXPECT_TRUE(r.ok) << cmd << " failed: " << r.body;
    return r.ok ? ojson::parse(r.body) : ojson();
}

inline std::vector<std::string> keys_of(const ojson& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

inline bool is_timestamp(const std::string& s) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    return std::regex_match(s, form);
}

// The start of every argument error for `key` of `cmd`.
inline std::string arg_error_prefix(const std::string& key, const std::string& cmd) {
    return "invalid args `" + key + "` for command `" + cmd + "`: ";
}

// One project with two disciplines (A with subdiscipline A1, B with B1), two
// documents (real files in `dir`), chapters, a package per discipline and
// package items of both kinds:
//   doc1: sec1, sec2; doc2: sec3
//   pkg_a (A): document item doc1, section item sec1 (recording doc1), section item sec3
//   pkg_b (B): document item doc2, section item sec2
// doc1 is classified to A1, sec3 to A.
struct ProjectTree {
    std::int64_t project, disc_a, disc_b, sub_a1, sub_b1;
    std::int64_t doc1, doc2, sec1, sec2, sec3;
    std::int64_t pkg_a, pkg_b;
    std::int64_t item_doc1, item_sec1, item_sec3, item_doc2, item_sec2;
    std::filesystem::path file1, file2;

    // Every row of the tree, table by table.
    std::vector<std::pair<std::string, std::int64_t>> rows() const {
        return {{"projects", project},        {"disciplines", disc_a},      {"disciplines", disc_b},
                {"subdisciplines", sub_a1},   {"subdisciplines", sub_b1},   {"source_documents", doc1},
                {"source_documents", doc2},   {"sections", sec1},           {"sections", sec2},
                {"sections", sec3},           {"packages", pkg_a},          {"packages", pkg_b},
                {"package_items", item_doc1}, {"package_items", item_sec1}, {"package_items", item_sec3},
                {"package_items", item_doc2}, {"package_items", item_sec2}};
    }
};

inline ProjectTree build_tree(TestApp& t, const std::filesystem::path& dir, const std::string& tag) {
    ProjectTree p{};
    p.project = t.ok("create_project", {{"name", "项目" + tag}})["id"].get<std::int64_t>();
    p.disc_a = t.ok("create_discipline", {{"projectId", p.project}, {"name", "电气"}})["id"].get<std::int64_t>();
    p.disc_b = t.ok("create_discipline", {{"projectId", p.project}, {"name", "暖通"}})["id"].get<std::int64_t>();
    p.sub_a1 = sql_insert(t, "INSERT INTO subdisciplines (discipline_id, name, sort_order) VALUES (?, '强电', 0)",
                          {p.disc_a});
    p.sub_b1 = sql_insert(t, "INSERT INTO subdisciplines (discipline_id, name, sort_order) VALUES (?, '空调', 0)",
                          {p.disc_b});
    std::filesystem::create_directories(dir);
    p.file1 = dir / (tag + "-1.pdf");
    p.file2 = dir / (tag + "-2.pdf");
    std::ofstream(p.file1) << "%PDF-1.4\n";
    std::ofstream(p.file2) << "%PDF-1.4\n";
    auto import = [&](const std::filesystem::path& f, const char* md5) {
        return t
            .ok("import_pdf", {{"projectId", p.project},
                               {"filePath", f.string()},
                               {"fileName", f.filename().string()},
                               {"pageCount", 10},
                               {"fileSize", 9},
                               {"md5", md5}})["id"]
            .get<std::int64_t>();
    };
    p.doc1 = import(p.file1, "00000000000000000000000000000001");
    p.doc2 = import(p.file2, "00000000000000000000000000000002");
    const char* section =
        "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type) VALUES (?, ?, 1, 2, "
        "'unassigned')";
    p.sec1 = sql_insert(t, section, {p.doc1, "第一章"});
    p.sec2 = sql_insert(t, section, {p.doc1, "第二章"});
    p.sec3 = sql_insert(t, section, {p.doc2, "第三章"});
    t.pool().execute(
        "UPDATE source_documents SET classification_level = 'subdiscipline', discipline_id = ?, subdiscipline_id = ?, "
        "classification_status = 'manual_confirmed', classification_source = 'manual' WHERE id = ?",
        {p.disc_a, p.sub_a1, p.doc1});
    t.pool().execute(
        "UPDATE sections SET classification_level = 'discipline', discipline_id = ?, "
        "classification_status = 'manual_confirmed' WHERE id = ?",
        {p.disc_a, p.sec3});
    const char* package =
        "INSERT INTO packages (project_id, discipline_id, name, created_at, updated_at) VALUES (?, ?, ?, "
        "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')";
    p.pkg_a = sql_insert(t, package, {p.project, p.disc_a, "包A"});
    p.pkg_b = sql_insert(t, package, {p.project, p.disc_b, "包B"});
    const char* item =
        "INSERT INTO package_items (package_id, item_type, section_id, source_document_id, sort_order) VALUES (?, ?, "
        "?, ?, ?)";
    p.item_doc1 = sql_insert(t, item, {p.pkg_a, "document", nullptr, p.doc1, 0});
    p.item_sec1 = sql_insert(t, item, {p.pkg_a, "section", p.sec1, p.doc1, 1});
    p.item_sec3 = sql_insert(t, item, {p.pkg_a, "section", p.sec3, nullptr, 2});
    p.item_doc2 = sql_insert(t, item, {p.pkg_b, "document", nullptr, p.doc2, 0});
    p.item_sec2 = sql_insert(t, item, {p.pkg_b, "section", p.sec2, nullptr, 1});
    return p;
}

}  // namespace qs::test
