// The items of a package: whole documents and chapters, in an order of their
// own. Within one package a document is delivered either whole or through
// its chapters, never both: adding one form removes the other.
#include "commands/commands.hpp"
#include "commands/records.hpp"
#include "shell/log.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qs::commands {

namespace {

constexpr std::string_view kLogTarget = "quillstone_lib::commands::package_item";

constexpr const char* kSectionDocumentSql = "SELECT source_document_id FROM sections WHERE id = ?";
constexpr const char* kSectionDocumentFailure = "查询章节所属文档失败: {}";

// Strips Unicode white space (the White_Space property) from both ends.
std::string trim_white_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    std::int32_t start = 0;
    while (start < len) {
        std::int32_t i = start;
        UChar32 ch;
        U8_NEXT(p, i, len, ch);
        if (ch < 0 || !u_isUWhiteSpace(ch)) break;
        start = i;
    }
    std::int32_t end = len;
    while (end > start) {
        std::int32_t i = end;
        UChar32 ch;
        U8_PREV(p, start, i, ch);
        if (ch < 0 || !u_isUWhiteSpace(ch)) break;
        end = i;
    }
    return std::string(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

// "Some(5)" or "None", as the log records write an optional id.
std::string opt_text(const OptId& id) { return id ? "Some(" + std::to_string(*id) + ")" : "None"; }

// The document of a chapter, or "章节不存在".
Id section_document(sql::Conn& c, Id section_id) {
    auto row = db_opt(c, kSectionDocumentFailure, kSectionDocumentSql, {section_id});
    if (!row) fail("章节不存在");
    try {
        return row->get<std::int64_t>("source_document_id");
    } catch (const sql::Failure& f) {
        fail(format_db_error(kSectionDocumentFailure, f));
    }
}

}  // namespace

JsonText list_package_items(AppHandle& app, Args& args) {
    auto package_id = args.i64("packageId");
    sql::Pool pool = get_db_pool(app);
    std::size_t count = 0;
    auto reply = db_records_json<PackageItem>(
        pool, "获取包项列表失败: {}",
        record_select<PackageItem, "FROM package_items WHERE package_id = ? ORDER BY sort_order">, {package_id}, &count);
    log::info(kLogTarget,
              "list_package_items: package_id=" + std::to_string(package_id) + ", count=" + std::to_string(count));
    return reply;
}

// The removal of the other form of the document, the sort order and the
// insert run in one transaction: a failing insert leaves the package as it
// was.
ojson add_package_item(AppHandle& app, Args& args) {
    auto package_id = args.i64("packageId");
    auto item_type_sent = args.text("itemType");
    auto section_id = args.opt_i64("sectionId");
    auto source_document_id = args.opt_i64("sourceDocumentId");
    sql::Pool pool = get_db_pool(app);
    log::info(kLogTarget, "add_package_item called: package_id=" + std::to_string(package_id) +
                              ", item_type=" + item_type_sent + ", section_id=" + opt_text(section_id) +
                              ", source_document_id=" + opt_text(source_document_id));

    std::string item_type = trim_white_space(item_type_sent);
    const bool whole = item_type == "document";
    if (whole) {
        if (!source_document_id) fail("整本文档包项缺少文档ID");
    } else if (item_type == "section") {
        if (!section_id) fail("章节包项缺少章节ID");
    } else {
        fail("不支持的包项类型");
    }

    const char* first_step = whole ? "清理同源章节失败: {}" : kSectionDocumentFailure;
    CommandTransaction tx(pool, first_step);
    sql::Conn& c = tx.conn();

    OptId item_section;
    Id item_document = 0;
    if (whole) {
        item_document = *source_document_id;
        db_exec(c, "清理同源章节失败: {}", "DELETE FROM package_items WHERE package_id = ? AND source_document_id = ?",
                {package_id, item_document});
    } else {
        item_section = section_id;
        item_document = section_document(c, *section_id);
        db_exec(c, "清理同源整本文档失败: {}",
                "DELETE FROM package_items WHERE package_id = ? AND item_type = 'document' AND source_document_id = ?",
                {package_id, item_document});
    }

    std::int64_t sort_order = next_sort_order(c, SortedChildren::PackageItems, package_id, "获取排序失败: {}");
    auto r = db_exec(c, "添加包项失败: {}",
                     "INSERT INTO package_items (package_id, item_type, section_id, source_document_id, sort_order) VALUES "
                     "(?, ?, ?, ?, ?)",
                     {package_id, item_type, item_section, item_document, sort_order});
    tx.commit("添加包项失败: {}");

    PackageItem item{r.last_insert_id, package_id, item_type, item_section, item_document, sort_order};
    log::info(kLogTarget, "add_package_item inserted: id=" + std::to_string(item.id) +
                              ", package_id=" + std::to_string(package_id) + ", item_type=" + item_type + ", section_id=" +
                              opt_text(item.section_id) + ", source_document_id=" + opt_text(item.source_document_id) +
                              ", sort_order=" + std::to_string(sort_order));
    return item.to_json();
}

// Replaces every item of the package with chapter items numbered 0, 1, 2,
// ... in list order. All in one transaction: an unknown chapter or a chapter
// listed twice leaves the package's items exactly as they were.
ojson set_package_items(AppHandle& app, Args& args) {
    auto package_id = args.i64("packageId");
    auto section_ids = args.i64_array("sectionIds");
    sql::Pool pool = get_db_pool(app);

    constexpr const char* kClear = "清除包项失败: {}";
    constexpr const char* kInsert = "插入包项失败: {}";
    CommandTransaction tx(pool, kClear);
    sql::Conn& c = tx.conn();
    db_exec(c, kClear, "DELETE FROM package_items WHERE package_id = ?", {package_id});
    for (std::size_t i = 0; i < section_ids.size(); ++i) {
        Id document = section_document(c, section_ids[i]);
        db_exec(c, kInsert,
                "INSERT INTO package_items (package_id, item_type, section_id, source_document_id, sort_order) VALUES (?, "
                "'section', ?, ?, ?)",
                {package_id, section_ids[i], document, static_cast<std::int64_t>(i)});
    }
    tx.commit(section_ids.empty() ? kClear : kInsert);
    return nullptr;
}

ojson remove_package_item(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    db_exec(pool, "删除包项失败: {}", "DELETE FROM package_items WHERE id = ?", {id});
    return nullptr;
}

}  // namespace qs::commands
