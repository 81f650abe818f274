// The list replies written straight from the rows by column position: byte
// for byte the text of the JSON-tree writer for the same rows read again by
// column name, on awkward texts (quotes, control characters, non-BMP
// characters, NULs, invalid UTF-8), the same failure when a row does not
// decode, and the computed packages' counts and entries identical to the
// in-memory model on a generated 10,000-document project.
#include "../bench/large_project.hpp"
#include "classification_fixture.hpp"
#include "list_reference.hpp"
#include "support.hpp"

#include "commands/template_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using qs::json;
using qs::test::by_name_text;
using qs::test::DocSpec;
using qs::test::Fixture;
using qs::test::reply_text;
using qs::test::SectionSpec;
using qs::test::TestApp;
namespace cmd = qs::commands;

namespace {

using namespace std::string_literals;

// Texts that a serialiser can get wrong, each stored as given (explicit
// lengths, no validation by SQLite).
const std::vector<std::string> kAwkward = {
    "",
    "plain",
    "quote \" backslash \\ slash / apostrophe '",
    "\b\f\n\r\t controls \x01\x02\x1b\x1f del \x7f",
    "nul\0inside"s,
    "\0"s,
    "中文　全角 ﻿bom",
    "non-BMP 𝄞 😀 𠀀",
    "invalid \xff\xfe end",
    "truncated \xe4\xb8",
    "truncated then ascii \xe4\xb8x",
    "overlong \xc0\xaf \xe0\x80\xaf",
    "surrogate \xed\xa0\x80 and \xed\xbf\xbf",
    "above max \xf4\x90\x80\x80",
    "lone continuation \x80\xbf",
    "\xc3",
    "mixed \xe2\x82\xac ok \xe2\x82 bad \xf0\x9f\x98\x80 ok",
};

struct ListCase {
    const char* command;
    json args;
    // The text the reply must be, worked out from it by reading its rows again by name.
    std::function<std::string(qs::sql::Pool&, const std::string&)> expected;
};

// The rows of `table` that `where` selects, read by name (by_name_text).
template <class R>
std::function<std::string(qs::sql::Pool&, const std::string&)> rows_of(const char* tmpl, std::string table,
                                                                       std::string where, qs::sql::Params p = {}) {
    return
        [=](qs::sql::Pool& pool, const std::string& reply) { return by_name_text<R>(pool, reply, tmpl, table, where, p); };
}

// Every table the list commands read, with each awkward text in each free
// text column.
struct AwkwardLists : ::testing::Test {
    TestApp t;
    Fixture f{t.pool()};
    std::int64_t project = 0, discipline = 0, document = 0, package = 0, tpl = 0, tpl_discipline = 0;

    void SetUp() override {
        auto& pool = f.pool();
        const std::string stamp = "2025-01-01T00:00:00Z";
        for (std::size_t i = 0; i < kAwkward.size(); ++i) {
            const std::string& a = kAwkward[i];
            const std::string& b = kAwkward[(i + 3) % kAwkward.size()];
            auto p = pool.execute(
                             "INSERT INTO projects (name, description, created_at, updated_at, template_id) "
                             "VALUES (?, ?, ?, ?, NULL)",
                             {a, i % 2 ? qs::sql::Param(b) : qs::sql::Param(nullptr), b, a})
                         .last_insert_id;
            if (i == 0) project = p;
        }
        for (std::size_t i = 0; i < kAwkward.size(); ++i) {
            const std::string& a = kAwkward[i];
            const std::string& b = kAwkward[(i + 5) % kAwkward.size()];
            auto d = f.discipline(project, a, static_cast<std::int64_t>(i),
                                  i % 3 ? std::optional<std::string>(b) : std::nullopt);
            if (i == 0) discipline = d;
            auto sub = f.subdiscipline(d, b, static_cast<std::int64_t>(i));
            auto doc = pool.execute(
                               "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, "
                               "md5, imported_at, document_type, classification_level, discipline_id, "
                               "subdiscipline_id, classification_status, classification_source, matched_rule_id) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'manual_confirmed', 'manual', NULL)",
                               {project, b, a, static_cast<std::int64_t>(i) - 3, INT64_MAX - static_cast<std::int64_t>(i), a,
                                b, a,
                                i % 3 == 0   ? "project"
                                : i % 3 == 1 ? "discipline"
                                             : "subdiscipline",
                                i % 3 ? qs::sql::Param(discipline) : qs::sql::Param(nullptr),
                                i % 3 == 2 ? qs::sql::Param(sub) : qs::sql::Param(nullptr)})
                           .last_insert_id;
            if (i == 0) document = doc;
            if (i % 2 == 0) {
                auto level = i % 4 == 0 ? "project" : "discipline";
                auto s = f.section(
                    doc, {a, static_cast<std::int64_t>(i) + 1, static_cast<std::int64_t>(i) + 2, level,
                          level == std::string("project") ? std::nullopt : std::optional<std::int64_t>(discipline)});
                f.section(doc, {b, INT64_MIN, INT64_MAX, "unclassified"});
                if (i == 0) {
                    package = pool.execute(
                                      "INSERT INTO packages (project_id, discipline_id, name, status, created_at, "
                                      "updated_at) VALUES (?, ?, ?, 'draft', ?, ?)",
                                      {project, discipline, b, a, b})
                                  .last_insert_id;
                }
                f.section_item(package, s, doc);
            }
        }
        for (std::size_t i = 0; i < kAwkward.size(); ++i) {
            const std::string& a = kAwkward[i];
            const std::string& b = kAwkward[(i + 7) % kAwkward.size()];
            auto id = pool.execute("INSERT INTO templates (name, description, created_at) VALUES (?, ?, ?)",
                                   {a, i % 2 ? qs::sql::Param(nullptr) : qs::sql::Param(b), b})
                          .last_insert_id;
            if (i == 0) tpl = id;
        }
        for (std::size_t i = 0; i < kAwkward.size(); ++i) {
            const std::string& a = kAwkward[i];
            const std::string& b = kAwkward[(i + 2) % kAwkward.size()];
            auto td = pool.execute(
                              "INSERT INTO template_disciplines (template_id, name, export_folder, sort_order) "
                              "VALUES (?, ?, ?, ?)",
                              {tpl, a, i % 2 ? qs::sql::Param(b) : qs::sql::Param(nullptr), -static_cast<std::int64_t>(i)})
                          .last_insert_id;
            if (i == 0) tpl_discipline = td;
            f.template_subdiscipline(tpl_discipline, b, static_cast<std::int64_t>(i));
            pool.execute(
                "INSERT INTO template_section_patterns (template_id, name_keyword, section_type) VALUES (?, ?, "
                "'project_level')",
                {tpl, a});
            f.rule(tpl, {.name = a,
                         .priority = static_cast<std::int64_t>(i % 4),
                         .keywords = b,
                         .level = "discipline",
                         .discipline = td});
        }
    }

    std::vector<ListCase> cases() const {
        const std::string of_project_documents =
            "source_document_id IN (SELECT id FROM source_documents WHERE project_id = ?)";
        return {
            {"list_projects", json::object(), rows_of<cmd::Project>("获取项目列表失败: {}", "projects", "1")},
            {"list_disciplines",
             {{"projectId", project}},
             rows_of<cmd::Discipline>("获取专业列表失败: {}", "disciplines", "project_id = ?", {project})},
            {"list_subdisciplines",
             {{"projectId", project}},
             rows_of<cmd::Subdiscipline>(cmd::kLoadProjectSubdisciplinesFailure, "subdisciplines",
                                         "discipline_id IN (SELECT id FROM disciplines WHERE project_id = ?)", {project})},
            {"list_documents",
             {{"projectId", project}},
             rows_of<cmd::SourceDocument>("获取文档列表失败: {}", "source_documents", "project_id = ?", {project})},
            {"list_sections_by_document",
             {{"sourceDocumentId", document}},
             rows_of<cmd::Section>("获取章节列表失败: {}", "sections", "source_document_id = ?", {document})},
            {"list_sections_by_project",
             {{"projectId", project}},
             rows_of<cmd::Section>("获取项目章节列表失败: {}", "sections", of_project_documents, {project})},
            {"list_packages",
             {{"projectId", project}},
             rows_of<cmd::Package>("获取文档包列表失败: {}", "packages", "project_id = ?", {project})},
            {"list_package_items",
             {{"packageId", package}},
             rows_of<cmd::PackageItem>("获取包项列表失败: {}", "package_items", "package_id = ?", {package})},
            {"list_templates", json::object(), rows_of<cmd::Template>("获取模板列表失败: {}", "templates", "1")},
            {"list_template_disciplines",
             {{"templateId", tpl}},
             rows_of<cmd::TemplateDiscipline>("获取模板专业列表失败: {}", "template_disciplines", "template_id = ?", {tpl})},
            {"list_template_subdisciplines",
             {{"templateDisciplineId", tpl_discipline}},
             rows_of<cmd::TemplateSubdiscipline>("获取模板子专业列表失败: {}", "template_subdisciplines",
                                                 "template_discipline_id = ?", {tpl_discipline})},
            {"list_template_section_patterns",
             {{"templateId", tpl}},
             rows_of<cmd::TemplateSectionPattern>("获取模板章节模式列表失败: {}", "template_section_patterns",
                                                  "template_id = ?", {tpl})},
            {"list_template_classification_rules",
             {{"templateId", tpl}},
             rows_of<cmd::TemplateClassificationRule>("获取模板分类规则列表失败: {}", "template_classification_rules",
                                                      "template_id = ?", {tpl})},
        };
    }

    void expect_every_list_matches() {
        for (const auto& c : cases()) {
            std::string got = reply_text(t.app(), c.command, c.args);
            EXPECT_EQ(got, c.expected(f.pool(), got)) << c.command;
            EXPECT_GT(got.size(), 2u) << c.command;  // the fixture gives every list rows
        }
    }
};

}  // namespace

TEST_F(AwkwardLists, EveryListReplyIsTheTreeWritersText) {
    expect_every_list_matches();
    // The replacement characters and escapes did reach the replies.
    std::string docs = reply_text(t.app(), "list_documents", {{"projectId", project}});
    EXPECT_NE(docs.find("\\u0000"), std::string::npos);
    EXPECT_NE(docs.find("\\b\\f\\n\\r\\t controls \\u0001\\u0002\\u001b\\u001f del \x7f"), std::string::npos);
    EXPECT_NE(docs.find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_NE(docs.find("😀"), std::string::npos);
}

// The document list by fields holds the same documents as the list of
// records, awkward texts included: each document put together from the
// fields (its path from the folder's text and its name) is the record, in
// the same order, for names behind a plain folder, behind Windows
// separators, a Chinese or cut UTF-8 folder, or none; a row that does not
// decode fails it alike, and a project without documents gives none.
TEST_F(AwkwardLists, DocumentColumnsAreTheDocumentRecords) {
    const std::vector<std::string> folders = {"/d/", "C:\\标书\\", "dir \xe4\xb8", "技术", ""};
    for (const auto& name : kAwkward)
        for (const auto& folder : folders)
            f.pool().execute(
                "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, "
                "imported_at) VALUES (?, ?, ?, 1, 2, 'm', '2025-01-01T00:00:00Z')",
                {project, folder + name, name});
    // A name that begins inside the folder's last character.
    f.pool().execute(
        "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, imported_at) "
        "VALUES (?, ?, ?, 1, 2, 'm', '2025-01-01T00:00:00Z')",
        {project, "dir \xe4\xb8\xad.pdf"s, "\xad.pdf"s});
    auto reply = [&](std::int64_t p) { return reply_text(t.app(), "list_document_rows", {{"projectId", p}}); };
    auto columns_as_records = [&](std::int64_t p) {
        std::string text = reply(p);
        if (text.rfind("error: ", 0) == 0) return json(text);
        json c = json::parse(text);
        json records = json::array();
        for (std::size_t i = 0; i < c.at("count"); ++i) {
            json r = json::object();
            for (std::string_view name : cmd::SourceDocument::column_names()) {
                const json& field = c.at(std::string(name));
                if (!field.is_object()) {
                    r[std::string(name)] = field.at(i);
                    continue;
                }
                std::int64_t k = field.at("at").at(i);
                std::string v = field.at("texts").at(k >= 0 ? k : -1 - k);
                if (name == "file_path" && k >= 0) v += c.at("file_name").at(i).get<std::string>();
                r[std::string(name)] = v;
            }
            records.push_back(r);
        }
        return records;
    };
    auto records = [&] {
        std::string text = reply_text(t.app(), "list_documents", {{"projectId", project}});
        return text.rfind("error: ", 0) == 0 ? json(text) : json::parse(text);
    };
    EXPECT_EQ(columns_as_records(project), records());
    EXPECT_EQ(records().size(), kAwkward.size() * (1 + folders.size()) + 1);
    {
        json c = json::parse(reply(project));
        const json& paths = c["file_path"];
        // The folders of plain, Windows and bare paths once each; the names
        // behind a non-ASCII folder's end go whole.
        for (std::string folder : {"/d/", "C:\\标书\\", ""})
            EXPECT_EQ(std::count(paths["texts"].begin(), paths["texts"].end(), json(folder)), 1) << folder;
        std::size_t whole = std::count_if(paths["at"].begin(), paths["at"].end(), [](const json& k) { return k < 0; });
        EXPECT_GE(whole, 2 * kAwkward.size() + 1);
        EXPECT_EQ(
            std::count(c["imported_at"]["texts"].begin(), c["imported_at"]["texts"].end(), json("2025-01-01T00:00:00Z")), 1);
    }
    // Each field on a line of its own, in the record's order, between the
    // count's line and the closing one: the page parses the list in pieces
    // cut at these line breaks.
    {
        std::string text = reply(project);
        std::vector<std::string> lines;
        for (std::size_t from = 0;;) {
            std::size_t nl = text.find('\n', from);
            lines.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
        auto names = cmd::SourceDocument::column_names();
        ASSERT_EQ(lines.size(), names.size() + 2);
        EXPECT_EQ(json::parse(lines.front() + "}"), json({{"count", records().size()}}));
        EXPECT_EQ(lines.back(), "}");
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(lines[i + 1][0], ',');
            json field = json::parse("{" + lines[i + 1].substr(1) + "}");
            EXPECT_EQ(field.begin().key(), names[i]);
        }
    }
    std::int64_t empty =
        f.pool().execute("INSERT INTO projects (name, created_at, updated_at) VALUES ('e', 'x', 'x')").last_insert_id;
    json none = json::parse(reply(empty));
    EXPECT_EQ(none["count"], 0);
    EXPECT_EQ(none["file_path"], json({{"texts", json::array()}, {"at", json::array()}}));
    EXPECT_EQ(none["md5"], json::array());
    f.exec("UPDATE source_documents SET page_count = 1.5 WHERE id = (SELECT MAX(id) FROM source_documents)");
    EXPECT_EQ(columns_as_records(project), records());
    EXPECT_TRUE(records().is_string());
}

TEST_F(AwkwardLists, ComputedPackagesMatchTheModel) {
    EXPECT_GT(qs::test::expect_packages_match_model(t.app(), f.pool(), project), 0u);
    // The run of the rule engine answers the project's documents the same way.
    std::string run = reply_text(t.app(), "run_project_classification", {{"templateId", tpl}, {"projectId", project}});
    EXPECT_EQ(run, qs::test::by_name_text<cmd::SourceDocument>(f.pool(), run, cmd::kLoadProjectDocumentsFailure,
                                                               "source_documents", "project_id = ?", {project}));
}

TEST_F(AwkwardLists, ARowThatDoesNotDecodeFailsAsBefore) {
    // Values of another type than the record's field, as a damaged or
    // hand-edited file can hold them: the first one in row and field order
    // ends the reply with the decoder's text.
    const std::pair<const char*, const char*> damages[] = {
        {"UPDATE projects SET name = X'00FF' WHERE id = (SELECT MAX(id) FROM projects)", "list_projects"},
        {"UPDATE disciplines SET sort_order = 'x' WHERE id = (SELECT MAX(id) FROM disciplines)", "list_disciplines"},
        {"UPDATE source_documents SET page_count = 1.5 WHERE id = (SELECT MAX(id) FROM source_documents)", "list_documents"},
        {"UPDATE sections SET start_page = 'p' WHERE id = (SELECT MIN(id) FROM sections)", "list_sections_by_document"},
        {"UPDATE sections SET name = X'37' WHERE id = (SELECT MAX(id) FROM sections)", "list_sections_by_project"},
        {"UPDATE templates SET description = X'41' WHERE id = (SELECT MAX(id) FROM templates)", "list_templates"},
        {"UPDATE template_classification_rules SET enabled = 'yes'", "list_template_classification_rules"},
    };
    for (const auto& [damage, command] : damages) f.exec(damage);
    for (const auto& c : cases()) {
        std::string got = reply_text(t.app(), c.command, c.args);
        EXPECT_EQ(got, c.expected(f.pool(), got)) << c.command;
        for (const auto& [damage, command] : damages) {
            if (std::string(command) == c.command) {
                EXPECT_EQ(got.rfind("error: ", 0), 0u) << c.command << ": " << got;
            }
        }
    }
}

TEST(ListReplies, ComputedPackagesOfALargeProjectMatchTheModel) {
    TestApp t;
    auto pool = t.pool();
    auto ids = qs::bench::build_large_project(pool, {10000, 8000, 0});
    EXPECT_EQ(qs::test::expect_packages_match_model(t.app(), pool, ids.project), 7u);
}
