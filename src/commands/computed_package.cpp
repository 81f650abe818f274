// The packages computed from the classification: one per subdiscipline, or
// per discipline without subdisciplines, with the entries each one holds.
#include "commands/classification_ops.hpp"
#include "commands/commands.hpp"
#include "commands/export_names.hpp"
#include "commands/records.hpp"

#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qs::commands {

namespace {

// The entries of the project's computed packages: each document without
// chapters, else each of its chapters, placed by the entry's own
// classification columns. The documents without chapters are counted by
// classification in SQL; the chapters' classifications are streamed and
// counted here, which is several times faster than SQLite's GROUP BY sorter
// over 100,000 chapters.
constexpr const char* kCountDocumentEntries =
    "SELECT classification_level, discipline_id, subdiscipline_id, COUNT(*) FROM source_documents d "
    "WHERE project_id = ? AND classification_level IN ('project', 'discipline', 'subdiscipline') "
    "AND NOT EXISTS (SELECT 1 FROM sections s WHERE s.source_document_id = d.id) "
    "GROUP BY classification_level, discipline_id, subdiscipline_id";
constexpr const char* kSelectSectionEntryClasses =
    "SELECT s.classification_level, s.discipline_id, s.subdiscipline_id FROM sections s "
    "JOIN source_documents d ON s.source_document_id = d.id "
    "WHERE d.project_id = ? AND s.classification_level IN ('project', 'discipline', 'subdiscipline')";

// The entries of one package (?2 the discipline, ?3 the subdiscipline or
// null), in entry order: documents by imported_at then id, a document's
// chapters by start_page, end_page, id. A document row without a chapter
// (s.id null) is the whole document.
constexpr const char* kSelectPackageEntries =
    "SELECT e.document_id, e.file_path, e.file_name, e.section_id, e.section_name, e.start_page, e.end_page, e.kind, "
    "e.discipline_id, e.subdiscipline_id FROM (SELECT d.imported_at, d.id AS document_id, d.file_path, d.file_name, "
    "s.id AS section_id, s.name AS section_name, s.start_page, s.end_page, "
    "CASE WHEN s.id IS NULL THEN d.classification_level ELSE s.classification_level END AS kind, "
    "CASE WHEN s.id IS NULL THEN d.discipline_id ELSE s.discipline_id END AS discipline_id, "
    "CASE WHEN s.id IS NULL THEN d.subdiscipline_id ELSE s.subdiscipline_id END AS subdiscipline_id "
    "FROM source_documents d LEFT JOIN sections s ON s.source_document_id = d.id WHERE d.project_id = ?1) e "
    "WHERE e.kind = 'project' OR (e.kind = 'discipline' AND e.discipline_id = ?2) "
    "OR (e.kind = 'subdiscipline' AND ?3 IS NOT NULL AND e.discipline_id = ?2 AND e.subdiscipline_id = ?3) "
    "ORDER BY e.imported_at, e.document_id, e.start_page, e.end_page, e.section_id";

// The number of entries per classification: project-level entries belong to
// every package, discipline-level ones to each package of their
// discipline, subdiscipline-level ones to the package of their
// subdiscipline only.
struct EntryCounts {
    std::int64_t project = 0;
    std::unordered_map<Id, std::int64_t> discipline;
    std::map<std::pair<Id, Id>, std::int64_t> subdiscipline;

    // A row of (classification_level, discipline_id, subdiscipline_id) that
    // stands for `n` entries.
    void add(const sql::Cursor& row, std::int64_t n) {
        std::string_view kind = row.text(0, "classification_level");
        OptId d = row.opt_i64(1, "discipline_id");
        OptId s = row.opt_i64(2, "subdiscipline_id");
        if (kind == "project") {
            project += n;
        } else if (kind == "discipline" && d) {
            discipline[*d] += n;
        } else if (kind == "subdiscipline" && d && s) {
            subdiscipline[{*d, *s}] += n;
        }
    }

    std::int64_t of(Id discipline_id, OptId subdiscipline_id) const {
        std::int64_t n = project;
        if (auto it = discipline.find(discipline_id); it != discipline.end()) n += it->second;
        if (subdiscipline_id) {
            if (auto it = subdiscipline.find({discipline_id, *subdiscipline_id}); it != subdiscipline.end()) n += it->second;
        }
        return n;
    }
};

}  // namespace

ojson list_computed_packages(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    EntryCounts counts;
    db_for_each(pool, kLoadProjectDocumentsFailure, kCountDocumentEntries, {project_id},
                [&counts](const sql::Cursor& row) { counts.add(row, row.i64(3, "COUNT(*)")); });
    db_for_each(pool, kLoadProjectSectionsFailure, kSelectSectionEntryClasses, {project_id},
                [&counts](const sql::Cursor& row) { counts.add(row, 1); });
    auto disciplines = load_project_disciplines(pool, project_id);
    auto subdisciplines = load_project_subdisciplines(pool, project_id);

    ojson out = ojson::array();
    for (const auto& d : disciplines) {
        bool has_subdisciplines = false;
        for (const auto& s : subdisciplines) {
            if (s.discipline_id != d.id) continue;
            has_subdisciplines = true;
            ComputedPackage p{"subdiscipline:" + std::to_string(d.id) + ":" + std::to_string(s.id),
                              "subdiscipline",
                              d.id,
                              s.id,
                              d.name + " / " + s.name,
                              counts.of(d.id, s.id)};
            out.push_back(p.to_json());
        }
        if (!has_subdisciplines) {
            ComputedPackage p{"discipline:" + std::to_string(d.id), "discipline", d.id, std::nullopt, d.name,
                              counts.of(d.id, std::nullopt)};
            out.push_back(p.to_json());
        }
    }
    return out;
}

JsonText list_computed_package_documents(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto discipline_id = args.i64("disciplineId");
    auto subdiscipline_id = args.opt_i64("subdisciplineId");
    sql::Pool pool = get_db_pool(app);
    ReplyWriter w(reply_size_hint(kSelectPackageEntries));
    std::string scratch;
    w.begin_array();
    db_for_each(pool, kLoadProjectDocumentsFailure, kSelectPackageEntries, {project_id, discipline_id, subdiscipline_id},
                [&](const sql::Cursor& row) {
                    Id document_id = row.i64(0, "id");
                    std::string_view file_path = row.text(1, "file_path");
                    std::string_view file_name = row.text(2, "file_name");
                    OptId section_id = row.opt_i64(3, "id");
                    w.begin_object();
                    w.key("item_type");
                    w.value(section_id ? "section" : "document");
                    w.key("source_document_id");
                    w.value(document_id);
                    w.key("section_id");
                    w.value(section_id);
                    std::optional<std::int64_t> start_page, end_page;
                    if (section_id) {
                        std::string_view name = row.text(4, "name");
                        start_page = row.i64(5, "start_page");
                        end_page = row.i64(6, "end_page");
                        scratch.assign(file_name).append(" - ").append(name);
                        w.key("display_name");
                        w.value(scratch);
                        w.key("export_file_name");
                        w.value(section_export_file_name(file_name, name));
                    } else {
                        w.key("display_name");
                        w.value(file_name);
                        w.key("export_file_name");
                        w.value(document_export_file_name(file_name));
                    }
                    w.key("source_file_name");
                    w.value(file_name);
                    w.key("file_path");
                    w.value(file_path);
                    w.key("source_kind");
                    w.value(row.text(7, "classification_level"));
                    w.key("discipline_id");
                    w.value(row.opt_i64(8, "discipline_id"));
                    w.key("subdiscipline_id");
                    w.value(row.opt_i64(9, "subdiscipline_id"));
                    w.key("start_page");
                    w.value(start_page);
                    w.key("end_page");
                    w.value(end_page);
                    w.end_object();
                });
    w.end_array();
    return w.take();
}

}  // namespace qs::commands
