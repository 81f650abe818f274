// Source documents: the user's files taken into a project. The files stay
// where the user keeps them; only their facts and paths are stored.
#include "commands/commands.hpp"
#include "commands/records.hpp"

#include "shell/path_text.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

namespace {

// A column of texts that repeat from row to row: the distinct texts once, in
// the order of their first row, and the index of each row's text.
class RepeatedTexts {
public:
    RepeatedTexts() { at_.begin_array(); }
    void add(std::string_view v) { at_.value(index_of(v)); }
    // The index of a text, for a column whose indexes the caller writes (the file path's).
    std::int64_t index_of(std::string_view v) {
        if (last_ >= 0 && texts_[static_cast<std::size_t>(last_)] == v) return last_;
        auto it = index_.find(v);
        if (it == index_.end()) {
            it = index_.emplace(std::string(v), static_cast<std::int64_t>(texts_.size())).first;
            texts_.emplace_back(v);
        }
        return last_ = it->second;
    }
    ReplyWriter& at() { return at_; }
    // {"texts":[...],"at":[...]}
    void write(std::string& out) {
        ReplyWriter w;
        w.begin_object();
        w.key("texts");
        w.begin_array();
        for (const auto& t : texts_) w.value(t);
        w.end_array();
        w.key("at");
        out += w.take().text;
        at_.end_array();
        out += at_.take().text;
        out += '}';
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    std::vector<std::string> texts_;
    std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> index_;
    std::int64_t last_ = -1;
    ReplyWriter at_{4096};
};

// A column of values that do not repeat, as one array.
class Values {
public:
    Values() { w_.begin_array(); }
    ReplyWriter& w() { return w_; }
    void write(std::string& out) {
        w_.end_array();
        out += w_.take().text;
    }

private:
    ReplyWriter w_{4096};
};

// Whether file_path is a text followed by file_name such that the two
// texts, written each on its own, read back as the path written whole: the
// text before the name is empty or ends in an ASCII byte (a folder's
// separator, in practice), so that no UTF-8 sequence is cut, valid or not.
std::optional<std::string_view> folder_of(std::string_view path, std::string_view name) {
    if (path.size() < name.size() || path.substr(path.size() - name.size()) != name) return std::nullopt;
    std::string_view folder = path.substr(0, path.size() - name.size());
    if (!folder.empty() && static_cast<unsigned char>(folder.back()) >= 0x80) return std::nullopt;
    return folder;
}

// The position of a document's column in kSelectDocuments's rows.
consteval int column(std::string_view name) {
    constexpr auto names = SourceDocument::column_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    throw "no such column";
}

}  // namespace

// The same list as list_documents, each field as one array of the
// documents' values in the list's order: {"count":N,"id":[...],...}. The
// fields whose values repeat (the file's folder, the import time, the type
// and the classification's texts) come as {"texts":[...],"at":[...]}, the
// distinct texts once and each document's index into them. file_path's
// texts are folders: an index k >= 0 stands for texts[k] + file_name, and
// -1-k for the whole path texts[k] (a path that does not end in the file's
// name). The reply is about a fifth of the text of the list of records
// (20,000 documents: 1.8 MB), for the views that take the whole list at once.
// Each field stands on a line of its own (a string's own line breaks are
// escaped), between the count's line and the closing one, so that the page
// can parse a long list a few fields a task.
JsonText list_document_rows(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    Values id, project, name, pages, size, md5, discipline, subdiscipline, rule;
    RepeatedTexts path, imported, type, level, status, source;
    std::size_t n = db_for_each(pool, "获取文档列表失败: {}", kSelectDocuments, {project_id}, [&](const sql::Cursor& row) {
        id.w().value(row.i64(column("id"), "id"));
        project.w().value(row.i64(column("project_id"), "project_id"));
        std::string_view file_path = row.text(column("file_path"), "file_path");
        std::string_view file_name = row.text(column("file_name"), "file_name");
        if (auto folder = folder_of(file_path, file_name)) {
            path.at().value(path.index_of(*folder));
        } else {
            path.at().value(-1 - path.index_of(file_path));
        }
        name.w().value(file_name);
        pages.w().value(row.i64(column("page_count"), "page_count"));
        size.w().value(row.i64(column("file_size"), "file_size"));
        md5.w().value(row.text(column("md5"), "md5"));
        imported.add(row.text(column("imported_at"), "imported_at"));
        type.add(row.text(column("document_type"), "document_type"));
        level.add(row.text(column("classification_level"), "classification_level"));
        discipline.w().value(row.opt_i64(column("discipline_id"), "discipline_id"));
        subdiscipline.w().value(row.opt_i64(column("subdiscipline_id"), "subdiscipline_id"));
        status.add(row.text(column("classification_status"), "classification_status"));
        source.add(row.text(column("classification_source"), "classification_source"));
        rule.w().value(row.opt_i64(column("matched_rule_id"), "matched_rule_id"));
    });
    static const char hint_key = 0;
    ReplySizeHint& hint = reply_size_hint(&hint_key);
    std::string out;
    out.reserve(hint.load(std::memory_order_relaxed) + 4096);
    out += "{\"count\":";
    out += std::to_string(n);
    auto field = [&out](std::string_view key, auto& column) {
        out += "\n,\"";
        out += key;
        out += "\":";
        column.write(out);
    };
    field("id", id);
    field("project_id", project);
    field("file_path", path);
    field("file_name", name);
    field("page_count", pages);
    field("file_size", size);
    field("md5", md5);
    field("imported_at", imported);
    field("document_type", type);
    field("classification_level", level);
    field("discipline_id", discipline);
    field("subdiscipline_id", subdiscipline);
    field("classification_status", status);
    field("classification_source", source);
    field("matched_rule_id", rule);
    out += "\n}";
    hint.store(out.size(), std::memory_order_relaxed);
    return JsonText{std::move(out)};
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
