// Source documents: the user's files taken into a project. The files stay
// where the user keeps them; only their facts and paths are stored.
#include "commands/commands.hpp"
#include "commands/records.hpp"

#include "shell/path_text.hpp"

#include <sys/stat.h>

#include <string>

namespace qs::commands {

namespace {
constexpr auto kSelectDocuments =
    record_select<SourceDocument, "FROM source_documents WHERE project_id = ? ORDER BY imported_at">;
constexpr auto kSelectByMd5 = record_select<SourceDocument, "FROM source_documents WHERE project_id = ? AND md5 = ?">;
}  // namespace

ojson import_pdf(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto file_path = args.text("filePath");
    auto file_name = args.text("fileName");
    auto page_count = args.i64("pageCount");
    auto file_size = args.i64("fileSize");
    auto md5 = args.text("md5");
    // Stored in its carried form, written the one way the folder scan and the
    // dialog write it, so that one file has one stored path.
    file_path = paths::to_carried(os_path(file_path));
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    auto r = db_exec(pool, "导入PDF失败: {}",
                     "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, "
                     "imported_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {project_id, file_path, file_name, page_count, file_size, md5, now});
    // The columns left out take their defaults, which the reply repeats.
    SourceDocument d{
        r.last_insert_id, project_id,     file_path,    file_name,    page_count,     file_size, md5,         now,
        "unassigned",     "unclassified", std::nullopt, std::nullopt, "unclassified", "auto",    std::nullopt};
    return d.to_json();
}

JsonText list_documents(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<SourceDocument>(pool, "获取文档列表失败: {}", kSelectDocuments, {project_id});
}

ojson check_duplicate_md5(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto md5 = args.text("md5");
    sql::Pool pool = get_db_pool(app);
    auto found = db_opt_record<SourceDocument>(pool, "检查MD5失败: {}", kSelectByMd5, {project_id, md5});
    if (!found) return nullptr;
    return found->to_json();
}

// Points the document at another file. The facts of the new file (size,
// digest, page count), when sent, replace the stored ones, so that a file of
// other content is described as what it is; a file that is already another
// document of the project (the same path) is refused. A copy of another
// document's content is not: the import keeps such duplicates on the user's
// word, and a document and its duplicate must each be relinkable.
ojson relink_document(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto new_file_path = args.text("newFilePath");
    auto file_size = args.opt_i64("fileSize");
    auto md5 = args.opt_text("md5");
    auto page_count = args.opt_i64("pageCount");
    new_file_path = paths::to_carried(os_path(new_file_path));
    sql::Pool pool = get_db_pool(app);
    constexpr const char* kFailure = "重新关联文档失败: {}";
    CommandTransaction tx(pool, kFailure);
    auto other = db_opt(tx.conn(), kFailure,
                        "SELECT o.file_name FROM source_documents o JOIN source_documents d ON o.project_id = d.project_id "
                        "WHERE d.id = ? AND o.id != d.id AND o.file_path = ? ORDER BY o.id LIMIT 1",
                        {id, new_file_path});
    if (other) {
        std::string name;
        try {
            other->read("file_name", name);
        } catch (const sql::Failure& f) {
            fail(format_db_error(kFailure, f));
        }
        fail("该文件已是本项目的文档: " + name);
    }
    db_exec(tx.conn(), kFailure,
            "UPDATE source_documents SET file_path = ?, file_size = COALESCE(?, file_size), md5 = COALESCE(?, md5), "
            "page_count = COALESCE(?, page_count) WHERE id = ?",
            {new_file_path, file_size, md5, page_count, id});
    tx.commit(kFailure);
    return nullptr;
}

ojson update_document_type(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto document_type = args.text("documentType");
    sql::Pool pool = get_db_pool(app);
    db_exec(pool, "更新文档分类失败: {}", "UPDATE source_documents SET document_type = ? WHERE id = ?", {document_type, id});
    return nullptr;
}

ojson delete_document(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    static const DeleteStep kSteps[] = {
        {"DELETE FROM package_items WHERE source_document_id = ?", "删除文档相关包项失败: {}"},
        {"DELETE FROM sections WHERE source_document_id = ?", "删除文档相关章节失败: {}"},
        {"DELETE FROM source_documents WHERE id = ?", "删除文档失败: {}"},
    };
    run_delete_steps(pool, kSteps, id);
    return nullptr;
}

namespace {

bool file_exists(const std::string& carried) {
    auto file_path = os_path(carried);
    // A C string would end at an embedded NUL and name another file.
    if (file_path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(file_path.c_str(), &st) == 0;
}

}  // namespace

ojson check_file_exists(AppHandle&, Args& args) { return file_exists(args.text("filePath")); }

ojson check_files_exist(AppHandle&, Args& args) {
    const json& list = args.required("filePaths");
    if (!list.is_array()) args.fail("filePaths", "invalid type: " + describe_json(list) + ", expected a sequence");
    for (const auto& v : list) {
        if (!v.is_string()) args.fail("filePaths", "invalid type: " + describe_json(v) + ", expected a string");
    }
    ojson out = ojson::array();
    for (const auto& v : list) out.push_back(file_exists(v.get_ref<const std::string&>()));
    return out;
}

}  // namespace qs::commands
