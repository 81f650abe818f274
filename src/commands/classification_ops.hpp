// Reads and writes of the section and classification modules that several
// commands share: the project's rows in their fixed orders and the
// classification writes of one document or chapter. Each operation runs on
// the pool or on a connection that holds a transaction (Db is sql::Pool or
// sql::Conn).
#pragma once

#include "commands/common.hpp"
#include "commands/records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::commands {

inline constexpr auto kSelectSectionsOfDocument =
    record_select<Section, "FROM sections WHERE source_document_id = ? ORDER BY start_page">;

inline constexpr auto kSelectSectionById = record_select<Section, "FROM sections WHERE id = ?">;

inline constexpr auto kSelectDocumentById = record_select<SourceDocument, "FROM source_documents WHERE id = ?">;

inline constexpr auto kSelectProjectDocuments =
    record_select<SourceDocument, "FROM source_documents WHERE project_id = ? ORDER BY imported_at, id">;

inline constexpr auto kSelectProjectSections =
    record_select_aliased<Section, "s",
                          "FROM sections s JOIN source_documents d ON s.source_document_id = d.id "
                          "WHERE d.project_id = ? ORDER BY s.source_document_id, s.start_page, s.id">;

inline constexpr auto kSelectProjectDisciplines =
    record_select<Discipline, "FROM disciplines WHERE project_id = ? ORDER BY sort_order, id">;

inline constexpr auto kSelectProjectSubdisciplines =
    record_select_aliased<Subdiscipline, "s",
                          "FROM subdisciplines s JOIN disciplines d ON s.discipline_id = d.id WHERE d.project_id = ? "
                          "ORDER BY d.sort_order, s.sort_order, s.id">;

inline constexpr const char* kLoadProjectDocumentsFailure = "获取项目文档失败: {}";
inline constexpr const char* kLoadProjectSectionsFailure = "获取项目章节失败: {}";
inline constexpr const char* kLoadProjectSubdisciplinesFailure = "获取子专业列表失败: {}";

// The project's documents by imported_at, then id ("获取项目文档失败: {}").
template <class Db>
std::vector<SourceDocument> load_project_documents(Db& db, Id project_id) {
    return db_records<SourceDocument>(db, kLoadProjectDocumentsFailure, kSelectProjectDocuments, {project_id});
}

// The chapters of the project's documents by document, start page, id
// ("获取项目章节失败: {}").
template <class Db>
std::vector<Section> load_project_sections(Db& db, Id project_id) {
    return db_records<Section>(db, kLoadProjectSectionsFailure, kSelectProjectSections, {project_id});
}

// The project's disciplines by sort_order, then id ("获取专业列表失败: {}").
template <class Db>
std::vector<Discipline> load_project_disciplines(Db& db, Id project_id) {
    return db_records<Discipline>(db, "获取专业列表失败: {}", kSelectProjectDisciplines, {project_id});
}

// The subdisciplines of the project's disciplines by the discipline's
// sort_order, their own sort_order, id ("获取子专业列表失败: {}").
template <class Db>
std::vector<Subdiscipline> load_project_subdisciplines(Db& db, Id project_id) {
    return db_records<Subdiscipline>(db, kLoadProjectSubdisciplinesFailure, kSelectProjectSubdisciplines, {project_id});
}

// Stores the six classification columns of one document and answers the row
// as it reads afterwards ("更新文档分类失败: {}", "获取文档失败: {}").
template <class Db>
SourceDocument apply_document_classification(Db& db, Id document_id, const std::string& level, OptId discipline_id,
                                             OptId subdiscipline_id, const std::string& status, const std::string& source,
                                             OptId matched_rule_id) {
    db_exec(db, "更新文档分类失败: {}",
            "UPDATE source_documents SET classification_level = ?, discipline_id = ?, subdiscipline_id = ?, "
            "classification_status = ?, classification_source = ?, matched_rule_id = ? WHERE id = ?",
            {level, discipline_id, subdiscipline_id, status, source, matched_rule_id, document_id});
    return db_record<SourceDocument>(db, "获取文档失败: {}", kSelectDocumentById, {document_id});
}

// The same for one chapter, which has no matched rule
// ("更新章节分类失败: {}", "获取章节失败: {}").
template <class Db>
Section apply_section_classification(Db& db, Id section_id, const std::string& level, OptId discipline_id,
                                     OptId subdiscipline_id, const std::string& status, const std::string& source) {
    db_exec(db, "更新章节分类失败: {}",
            "UPDATE sections SET classification_level = ?, discipline_id = ?, subdiscipline_id = ?, "
            "classification_status = ?, classification_source = ? WHERE id = ?",
            {level, discipline_id, subdiscipline_id, status, source, section_id});
    return db_record<Section>(db, "获取章节失败: {}", kSelectSectionById, {section_id});
}

}  // namespace qs::commands
