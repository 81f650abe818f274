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
// The same, a document at the given path first, else the first imported.
constexpr auto kSelectByMd5AtPath = record_select<
    SourceDocument, "FROM source_documents WHERE project_id = ? AND md5 = ? ORDER BY file_path = ? DESC, id LIMIT 1">;
}  // namespace

namespace {

// The facts of one file to be recorded as a document.
struct ImportInput {
    std::string file_path;
    std::string file_name;
    std::int64_t page_count = 0;
    std::int64_t file_size = 0;
    std::string md5;
};

constexpr const char* kImportFailure = "导入PDF失败: {}";
constexpr const char* kInsertDocument =
    "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, imported_at) VALUES "
    "(?, ?, ?, ?, ?, ?, ?)";

// The record as stored: the columns left out take their defaults, which the
// reply repeats.
SourceDocument imported(std::int64_t id, std::int64_t project_id, ImportInput in, const std::string& now) {
    return SourceDocument{id,
                          project_id,
                          std::move(in.file_path),
                          std::move(in.file_name),
                          in.page_count,
                          in.file_size,
                          std::move(in.md5),
                          now,
                          "unassigned",
                          "unclassified",
                          std::nullopt,
                          std::nullopt,
                          "unclassified",
                          "auto",
                          std::nullopt};
}

// One element of "documents": an object with the keys of import_pdf's
// single file (filePath, fileName, pageCount, fileSize, md5).
ImportInput decode_import_input(const Args& args, const json& v, std::size_t index) {
    const char* key = "documents";
    std::string at = "element " + std::to_string(index) + ": ";
    if (!v.is_object()) args.fail(key, at + "invalid type: " + describe_json(v) + ", expected struct ImportPdfInput");
    auto field = [&](const char* name) -> const json& {
        auto it = v.find(name);
        if (it == v.end()) args.fail(key, at + "missing field `" + name + "`");
        return *it;
    };
    auto text = [&](const char* name) {
        const json& f = field(name);
        if (!f.is_string()) args.fail(key, at + "`" + name + "`: invalid type: " + describe_json(f) + ", expected a string");
        return f.get<std::string>();
    };
    auto integer = [&](const char* name) {
        const json& f = field(name);
        auto n = strict_i64(f);
        if (!n) args.fail(key, at + "`" + name + "`: invalid type: " + describe_json(f) + ", expected i64");
        return *n;
    };
    ImportInput in;
    in.file_path = text("filePath");
    in.file_name = text("fileName");
    in.page_count = integer("pageCount");
    in.file_size = integer("fileSize");
    in.md5 = text("md5");
    return in;
}

}  // namespace

ojson import_pdf(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    ImportInput in{args.text("filePath"), args.text("fileName"), args.i64("pageCount"), args.i64("fileSize"),
                   args.text("md5")};
    // Stored in its carried form, written the one way the folder scan and the
    // dialog write it, so that one file has one stored path.
    in.file_path = paths::to_carried(os_path(in.file_path));
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    auto r = db_exec(pool, kImportFailure, kInsertDocument,
                     {project_id, in.file_path, in.file_name, in.page_count, in.file_size, in.md5, now});
    return imported(r.last_insert_id, project_id, std::move(in), now).to_json();
}

// Several files of one project recorded in one transaction, in the order
// sent: one commit (and its syncs) for the lot instead of one per file. A
// failure stores none of them.
ojson import_pdfs(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    const json& list = args.required("documents");
    if (!list.is_array()) args.fail("documents", "invalid type: " + describe_json(list) + ", expected a sequence");
    std::vector<ImportInput> inputs;
    inputs.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) inputs.push_back(decode_import_input(args, list[i], i));
    for (auto& in : inputs) in.file_path = paths::to_carried(os_path(in.file_path));
    ojson out = ojson::array();
    if (inputs.empty()) return out;
    sql::Pool pool = get_db_pool(app);
    std::string now = now_timestamp();
    CommandTransaction tx(pool, kImportFailure);
    std::vector<SourceDocument> stored;
    stored.reserve(inputs.size());
    for (auto& in : inputs) {
        auto r = db_exec(tx.conn(), kImportFailure, kInsertDocument,
                         {project_id, in.file_path, in.file_name, in.page_count, in.file_size, in.md5, now});
        stored.push_back(imported(r.last_insert_id, project_id, std::move(in), now));
    }
    tx.commit(kImportFailure);
    for (const auto& d : stored) out.push_back(d.to_json());
    return out;
}

JsonText list_documents(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<SourceDocument>(pool, "获取文档列表失败: {}", kSelectDocuments, {project_id});
}

// The same list as list_documents, each document as the array of its
// values in the order of the reply's column names: about half the text,
// for the views that take the whole list at once.
JsonText list_document_rows(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_record_rows_json<SourceDocument>(pool, "获取文档列表失败: {}", kSelectDocuments, {project_id});
}

ojson check_duplicate_md5(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto md5 = args.text("md5");
    auto file_path = args.opt_text("filePath");
    sql::Pool pool = get_db_pool(app);
    auto found = file_path ? db_opt_record<SourceDocument>(pool, "检查MD5失败: {}", kSelectByMd5AtPath,
                                                           {project_id, md5, *file_path})
                           : db_opt_record<SourceDocument>(pool, "检查MD5失败: {}", kSelectByMd5, {project_id, md5});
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
