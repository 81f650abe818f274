// Rows for the section and classification tests, written straight into the
// test database with SQL (independent of the other modules' commands).
#pragma once

#include "shell/sql.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qs::test {

using RowId = std::int64_t;
using OptRowId = std::optional<std::int64_t>;

// Column values for one source_documents row, read by Fixture::document. Tests set fields by
// designated initializers, which C++ accepts only in declaration order, so moving a field breaks
// callers that name several. A test names just the fields it cares about; file_name is the one
// field whose default is an empty string.
struct DocSpec {
    std::string file_name;
    std::string file_path = "/data/file.pdf";
    std::string imported_at = "2025-01-01T00:00:00Z";
    std::int64_t page_count = 10;
    std::string level = "unclassified";
    OptRowId discipline_id = std::nullopt;
    OptRowId subdiscipline_id = std::nullopt;
    // Stored as given and not derived from level: a spec that sets only .level = "project" still
    // writes the status "unclassified". Fixture::section, in contrast, works out the status
    // itself.
    std::string status = "unclassified";
    std::string source = "auto";
    OptRowId matched_rule_id = std::nullopt;
};

// Tests fill this by position, as in {"第一章", 1, 3}, so the field order is part of its interface.
// The page numbers have no default and must be given. The section's status is not a field because
// Fixture::section derives it from level.
struct SectionSpec {
    std::string name;
    std::int64_t start_page;
    std::int64_t end_page;
    std::string level = "unclassified";
    OptRowId discipline_id = std::nullopt;
    OptRowId subdiscipline_id = std::nullopt;
    std::string section_type = "unassigned";
};

// Defaults describe an enabled rule that targets the project level and so names no template
// discipline. The two ids at the end refer to rows made by template_discipline and
// template_subdiscipline, not to a project's own disciplines.
struct RuleSpec {
    std::string name = "rule";
    std::int64_t enabled = 1;
    std::int64_t priority = 50;
    std::string scope = "file_name";
    std::string type = "contains";
    std::string keywords;
    std::string level = "project";
    OptRowId discipline = std::nullopt;     // template discipline
    OptRowId subdiscipline = std::nullopt;  // template subdiscipline
};

// Each row method returns the new row's id, which the caller passes on as the parent of the next
// row: project, then discipline, then subdiscipline. Parents therefore have to be inserted first.
// Values go in as given, without the checks the commands make, so tests can also set up states no
// command would produce.
class Fixture {
public:
    explicit Fixture(sql::Pool pool) : pool_(std::move(pool)) {}

    RowId project(const std::string& name = "项目") {
        return insert("INSERT INTO projects (name, description, created_at, updated_at) VALUES (?, NULL, ?, ?)",
                      {name, kStamp, kStamp});
    }
    RowId discipline(RowId project, const std::string& name, std::int64_t sort_order = 0,
                     std::optional<std::string> export_folder = std::nullopt) {
        return insert("INSERT INTO disciplines (project_id, name, export_folder, sort_order) VALUES (?, ?, ?, ?)",
                      {project, name, export_folder, sort_order});
    }
    RowId subdiscipline(RowId discipline, const std::string& name, std::int64_t sort_order = 0) {
        return insert("INSERT INTO subdisciplines (discipline_id, name, sort_order) VALUES (?, ?, ?)",
                      {discipline, name, sort_order});
    }
    // File size and md5 are the same constants for every document, so rows can't be told apart by
    // them. The parameter list follows the placeholders, with the path before the name, although
    // DocSpec declares the name first.
    RowId document(RowId project, const DocSpec& d) {
        return insert(
            "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, imported_at, "
            "classification_level, discipline_id, subdiscipline_id, classification_status, classification_source, "
            "matched_rule_id) VALUES (?, ?, ?, ?, 100, 'md5', ?, ?, ?, ?, ?, ?, ?)",
            {project, d.file_path, d.file_name, d.page_count, d.imported_at, d.level, d.discipline_id, d.subdiscipline_id,
             d.status, d.source, d.matched_rule_id});
    }
    RowId section(RowId document, const SectionSpec& s) {
        return insert(
            "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type, classification_level, "
            "discipline_id, subdiscipline_id, classification_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {document, s.name, s.start_page, s.end_page, s.section_type, s.level, s.discipline_id, s.subdiscipline_id,
             s.level == "unclassified" ? "unclassified" : "manual_confirmed"});
    }
    RowId package(RowId project, RowId discipline) {
        return insert(
            "INSERT INTO packages (project_id, discipline_id, name, status, created_at, updated_at) VALUES (?, ?, 'pkg', "
            "'draft', ?, ?)",
            {project, discipline, kStamp, kStamp});
    }
    RowId section_item(RowId package, RowId section, RowId document) {
        return insert(
            "INSERT INTO package_items (package_id, item_type, section_id, source_document_id, sort_order) VALUES (?, "
            "'section', ?, ?, 0)",
            {package, section, document});
    }
    RowId template_(const std::string& name = "模板") {
        return insert("INSERT INTO templates (name, description, created_at) VALUES (?, NULL, ?)", {name, kStamp});
    }
    // The name doubles as the export folder here, whereas discipline() stores NULL unless a folder
    // is passed.
    RowId template_discipline(RowId tpl, const std::string& name, std::int64_t sort_order = 0) {
        return insert("INSERT INTO template_disciplines (template_id, name, export_folder, sort_order) VALUES (?, ?, ?, ?)",
                      {tpl, name, name, sort_order});
    }
    RowId template_subdiscipline(RowId td, const std::string& name, std::int64_t sort_order = 0) {
        return insert("INSERT INTO template_subdisciplines (template_discipline_id, name, sort_order) VALUES (?, ?, ?)",
                      {td, name, sort_order});
    }
    RowId rule(RowId tpl, const RuleSpec& r) {
        return insert(
            "INSERT INTO template_classification_rules (template_id, name, enabled, priority, match_scope, match_type, "
            "keywords, target_level, target_template_discipline_id, target_template_subdiscipline_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {tpl, r.name, r.enabled, r.priority, r.scope, r.type, r.keywords, r.level, r.discipline, r.subdiscipline});
    }

    // Reads the first column of the first row as an integer, so the statement should select a
    // single number such as COUNT(*).
    std::int64_t count(const std::string& sql, const sql::Params& p = {}) { return pool_.fetch_one(sql, p).i64(0); }
    void exec(const std::string& sql, const sql::Params& p = {}) { pool_.execute(sql, p); }
    sql::Pool& pool() { return pool_; }

private:
    static constexpr const char* kStamp = "2025-01-01T00:00:00Z";
    // The id comes from the statement's own result, so the SQL passed here has to be a single-row
    // INSERT.
    RowId insert(const std::string& sql, const sql::Params& p) { return pool_.execute(sql, p).last_insert_id; }
    sql::Pool pool_;
};

}  // namespace qs::test
