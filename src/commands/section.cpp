// Chapters of source documents: inclusive page ranges kept one at a time,
// or saved as a whole set of drafts of one document.
#include "commands/classification_ops.hpp"
#include "commands/commands.hpp"
#include "commands/records.hpp"
#include "commands/unicode_text.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

namespace qs::commands {

namespace {

// Shared by create_section and update_section, both for opening the transaction and for the
// overlap query inside it.
constexpr const char* kOverlapFailure = "检查章节重叠失败: {}";

std::string page_range(std::int64_t start, std::int64_t end) { return std::to_string(start) + "-" + std::to_string(end); }

// Callers run this before opening their transaction, so a bad range is refused without taking the
// lock.
void check_page_range(std::int64_t start, std::int64_t end) {
    if (!is_page_range(start, end)) fail("章节页码无效: " + page_range(start, end));
}

// ---- chapter drafts as the front end sends them

constexpr const char* kDraftKeys[] = {"name", "startPage", "endPage", "sectionType"};

// Carries only the reason. The decoding helpers do not know which argument they work on;
// decode_drafts catches this and reports it under the argument's name.
struct DraftError {
    std::string reason;
};

// Nothing is converted: a number or null in place of a text is an error.
std::string draft_text(const json& v) {
    if (!v.is_string()) throw DraftError{"invalid type: " + describe_json(v) + ", expected a string"};
    return v.get<std::string>();
}

// An unsigned number that strict_i64 refuses, such as 9223372036854775808, is an integer that does
// not fit, hence "invalid value". Everything else refused is reported as a wrong type.
std::int64_t draft_integer(const json& v) {
    if (auto i = strict_i64(v)) return *i;
    if (v.is_number_unsigned()) throw DraftError{"invalid value: " + describe_json(v) + ", expected i64"};
    throw DraftError{"invalid type: " + describe_json(v) + ", expected i64"};
}

// Field `index` (0 name, 1 startPage, 2 endPage, 3 sectionType) of the draft.
void read_draft_field(SectionDraftInput& d, int index, const json& v) {
    // The index is both the position in kDraftKeys and the position in the array form of a draft,
    // so the two orders have to stay the same.
    switch (index) {
        case 0:
            d.name = draft_text(v);
            break;
        case 1:
            d.start_page = draft_integer(v);
            break;
        case 2:
            d.end_page = draft_integer(v);
            break;
        default:
            d.section_type = draft_text(v);
            break;
    }
}

std::string invalid_length(std::size_t n, const char* expected) {
    return "invalid length " + std::to_string(n) + ", expected " + expected;
}

// Accepts a draft as an object with named fields or as an array of four values in kDraftKeys
// order. Throws DraftError on the first problem, so a returned draft has all four fields set.
SectionDraftInput decode_draft(const json& v) {
    SectionDraftInput d{};
    if (v.is_object()) {
        // The object's keys come in ascending byte order (endPage, name,
        // sectionType, startPage); the first wrong value ends the decoding.
        bool seen[4] = {false, false, false, false};
        // Keys outside kDraftKeys are passed over without an error.
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (int k = 0; k < 4; ++k) {
                if (it.key() == kDraftKeys[k]) {
                    read_draft_field(d, k, it.value());
                    seen[k] = true;
                }
            }
        }
        // Runs after all present fields were read, so a wrong type is reported before a missing
        // field. Several missing fields are reported by the first in kDraftKeys order, not in byte
        // order.
        for (int k = 0; k < 4; ++k) {
            if (!seen[k]) throw DraftError{std::string("missing field `") + kDraftKeys[k] + "`"};
        }
        return d;
    }
    if (v.is_binary()) {
        // A long array of small integers arrives as bytes: decode it as the
        // array of integers it was.
        json values = json::array();
        // The rebuilt value is an array, so the call below recurses just once. Its first element
        // is a number where the name is expected, which gives the same error as a plain array of
        // integers.
        for (auto b : v.get_binary()) values.push_back(static_cast<json::number_unsigned_t>(b));
        return decode_draft(values);
    }
    if (v.is_array()) {
        std::size_t n = v.size();
        // Length is checked as the fields are read, so an earlier wrong value wins. ["A", 1, 2]
        // fails at i = 3 with "invalid length 3", while ["A", "x"] already fails on the type of
        // "x". Extra elements are reported only after the first four were read.
        for (std::size_t i = 0; i < 4; ++i) {
            if (i >= n) throw DraftError{invalid_length(n, "struct SectionDraftInput with 4 elements")};
            read_draft_field(d, static_cast<int>(i), v[i]);
        }
        if (n > 4) throw DraftError{invalid_length(n, "fewer elements in array")};
        return d;
    }
    throw DraftError{"invalid type: " + describe_json(v) + ", expected struct SectionDraftInput"};
}

// Decodes the whole list or fails on its first bad element; no partial list is returned. An empty
// list passes here and is refused later by validate_section_drafts.
std::vector<SectionDraftInput> decode_drafts(const Args& args) {
    const char* key = "drafts";
    const json& v = args.required(key);
    std::vector<SectionDraftInput> drafts;
    try {
        if (v.is_binary()) {
            // An array of integers stored as bytes: no element is a draft.
            const auto& bytes = v.get_binary();
            // Called only for its exception: a bare number is neither object nor array, so
            // decode_draft always throws, with the first byte's value in the message.
            if (!bytes.empty()) decode_draft(json(static_cast<json::number_unsigned_t>(bytes.front())));
            return drafts;
        }
        if (!v.is_array()) args.fail(key, "invalid type: " + describe_json(v) + ", expected a sequence");
        drafts.reserve(v.size());
        for (const auto& e : v) drafts.push_back(decode_draft(e));
    } catch (const DraftError& e) {
        args.fail(key, e.reason);
    }
    return drafts;
}

// Indices of the drafts in page order: (start page, end page) ascending,
// drafts with equal pages in the order sent.
std::vector<std::size_t> page_order(const std::vector<SectionDraftInput>& drafts) {
    // Positions are sorted instead of the drafts, so the list keeps the order in which it was
    // sent.
    std::vector<std::size_t> order(drafts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = drafts[a];
        const auto& y = drafts[b];
        if (x.start_page != y.start_page) return x.start_page < y.start_page;
        return x.end_page < y.end_page;
    });
    return order;
}

bool is_section_type(std::string_view t) {
    return t == "unassigned" || t == "project_level" || t == "discipline_shared" || t == "discipline_specific";
}

}  // namespace

// The text of the first failure of the drafts, or nothing when they can be saved.
std::optional<std::string> validate_section_drafts(const std::vector<SectionDraftInput>& drafts, std::int64_t page_count) {
    // The checks go through the drafts in page order, so the first failure reported is the one
    // with the lowest start page, not the first one sent. Overlaps are looked for only once each
    // draft is valid by itself.
    if (drafts.empty()) return "至少需要一个章节草稿";
    auto order = page_order(drafts);
    for (std::size_t i : order) {
        const auto& d = drafts[i];
        if (is_blank(d.name)) return "章节名称不能为空";
        if (!is_page_range(d.start_page, d.end_page)) return "章节页码无效: " + page_range(d.start_page, d.end_page);
        if (d.end_page > page_count) return "章节页码超出文档范围: " + page_range(d.start_page, d.end_page);
        if (!is_section_type(d.section_type)) return "章节类型无效";
    }
    // Comparing neighbours is enough: the drafts are sorted by start page, so if each one ends
    // before the next starts, no two further apart can meet. Ranges are inclusive, so 1-3 and 3-5
    // overlap (3 >= 3), while 1-3 and 4-6 do not.
    for (std::size_t k = 1; k < order.size(); ++k) {
        const auto& a = drafts[order[k - 1]];
        const auto& b = drafts[order[k]];
        if (a.end_page >= b.start_page) {
            return "章节草稿存在重叠: " + page_range(a.start_page, a.end_page) + " 与 " +
                   page_range(b.start_page, b.end_page);
        }
    }
    return std::nullopt;
}

JsonText list_sections_by_document(AppHandle& app, Args& args) {
    auto document_id = args.i64("sourceDocumentId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Section>(pool, "获取章节列表失败: {}", kSelectSectionsOfDocument, {document_id});
}

// The project is reached through the source document. Sorting by document first keeps each
// document's chapters together, in page order.
JsonText list_sections_by_project(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Section>(
        pool, "获取项目章节列表失败: {}",
        record_select_aliased<Section, "s",
                              "FROM sections s JOIN source_documents d ON s.source_document_id = d.id "
                              "WHERE d.project_id = ? ORDER BY d.id, s.start_page">,
        {project_id});
}

// The overlap count and the insert share one transaction, so the pages found free are still free
// when the row is written.
ojson create_section(AppHandle& app, Args& args) {
    auto document_id = args.i64("sourceDocumentId");
    auto name = args.text("name");
    auto start_page = args.i64("startPage");
    auto end_page = args.i64("endPage");
    auto section_type = args.text("sectionType");
    sql::Pool pool = get_db_pool(app);
    check_page_range(start_page, end_page);

    CommandTransaction tx(pool, kOverlapFailure);
    sql::Conn& conn = tx.conn();
    // Counts chapters that are neither wholly before nor wholly after the new range, so the start
    // page binds to end_page and the end page to start_page. With a stored 1-3, a new 3-5 is
    // counted, since 3 < 3 and 1 > 5 are both false; a new 4-5 is not, since 3 < 4.
    auto overlapping = db_scalar(
        conn, kOverlapFailure,
        "SELECT COUNT(*) FROM sections WHERE source_document_id = ? AND NOT (end_page < ? OR start_page > ?)",
        {document_id, start_page, end_page});
    if (overlapping > 0) fail("第 " + page_range(start_page, end_page) + " 页已被其他章节占用");
    auto inserted = db_exec(
        conn, "创建章节失败: {}",
        "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type) VALUES (?, ?, ?, ?, ?)",
        {document_id, name, start_page, end_page, section_type});
    tx.commit("创建章节失败: {}");

    // Built from the arguments and the new row id without reading the row back. The INSERT names
    // only five columns, so the classification values given here have to agree with what the table
    // fills in for the rest.
    Section s{inserted.last_insert_id, document_id,  name,         start_page,     end_page, section_type,
              "unclassified",          std::nullopt, std::nullopt, "unclassified", "manual"};
    return s.to_json();
}

ojson update_section(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto name = args.text("name");
    auto start_page = args.i64("startPage");
    auto end_page = args.i64("endPage");
    auto section_type = args.text("sectionType");
    sql::Pool pool = get_db_pool(app);
    check_page_range(start_page, end_page);

    CommandTransaction tx(pool, kOverlapFailure);
    sql::Conn& conn = tx.conn();
    // The document is found from the chapter's own id, and that id is excluded, or a chapter
    // keeping its pages would collide with itself. For an id without a row the subquery is NULL,
    // the count is 0 and the UPDATE changes nothing.
    auto overlapping = db_scalar(conn, kOverlapFailure,
                                 "SELECT COUNT(*) FROM sections WHERE source_document_id = (SELECT source_document_id "
                                 "FROM sections WHERE id = ?) AND id != ? AND NOT (end_page < ? OR start_page > ?)",
                                 {id, id, start_page, end_page});
    if (overlapping > 0) fail("第 " + page_range(start_page, end_page) + " 页已被其他章节占用");
    // Classification columns are left alone, so renaming or moving a chapter keeps its discipline
    // and status.
    db_exec(conn, "更新章节失败: {}",
            "UPDATE sections SET name = ?, start_page = ?, end_page = ?, section_type = ? WHERE id = ?",
            {name, start_page, end_page, section_type, id});
    tx.commit("更新章节失败: {}");
    return nullptr;
}

ojson delete_section(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    // The order matters: package items that refer to the chapter go first, so none is left
    // pointing to a deleted row. Each statement has one placeholder, for the chapter id.
    static const DeleteStep kSteps[] = {
        {"DELETE FROM package_items WHERE section_id = ?", "删除章节相关包项失败: {}"},
        {"DELETE FROM sections WHERE id = ?", "删除章节失败: {}"},
    };
    run_delete_steps(pool, kSteps, id);
    return nullptr;
}

// Saves a set of drafts all together, either beside the document's chapters or in place of them.
// Decoding and validation come before the transaction, so bad input is refused without taking the
// write lock or deleting anything.
ojson save_section_drafts(AppHandle& app, Args& args) {
    auto document_id = args.i64("sourceDocumentId");
    bool replace_existing = args.boolean("replaceExisting");
    auto drafts = decode_drafts(args);
    sql::Pool pool = get_db_pool(app);

    auto page_row = db_opt(pool, "读取源文档页数失败: {}", "SELECT page_count FROM source_documents WHERE id = ?",
                           {document_id});
    if (!page_row) fail("源文档不存在");
    std::int64_t page_count = 0;
    // A page count that cannot be read as an integer raises sql::Failure here, outside the query
    // helper, so it is turned into the same message by hand.
    try {
        page_row->read("page_count", page_count);
    } catch (const sql::Failure& f) {
        fail(format_db_error("读取源文档页数失败: {}", f));
    }

    if (auto problem = validate_section_drafts(drafts, page_count)) fail(*problem);
    auto order = page_order(drafts);

    {
        // The overlap check against the document's chapters and the writes
        // it guards run under one write lock (BEGIN IMMEDIATE), so that two
        // saves at once cannot both pass the check and store overlapping
        // chapters.
        constexpr const char* kBeginFailure = "开启章节保存事务失败: {}";
        CommandTransaction tx(pool, kBeginFailure);
        sql::Conn& conn = tx.conn();
        // Drafts were already checked against each other; only stored chapters remain to be
        // compared. When replacing, those are deleted first, so there is nothing to compare with.
        if (!replace_existing) {
            auto existing = db_records<Section>(conn, "读取现有章节失败: {}", kSelectSectionsOfDocument, {document_id});
            for (std::size_t i : order) {
                const auto& d = drafts[i];
                for (const auto& s : existing) {
                    // The same inclusive overlap test as the SQL in create_section, done in memory
                    // so that the message can name the chapter that is in the way.
                    if (d.end_page >= s.start_page && d.start_page <= s.end_page) {
                        fail("章节页码与现有章节冲突: " + page_range(d.start_page, d.end_page) + " / " + s.name);
                    }
                }
            }
        } else {
            // Has to run before the chapters are deleted: the subquery finds the package items
            // through the chapter rows and would select none afterwards.
            db_exec(conn, "删除旧章节关联包项失败: {}",
                    "DELETE FROM package_items WHERE section_id IN (SELECT id FROM sections WHERE source_document_id = ?)",
                    {document_id});
            db_exec(conn, "删除旧章节失败: {}", "DELETE FROM sections WHERE source_document_id = ?", {document_id});
        }
        // Rows are written in page order, whatever order the drafts were sent in, and names are
        // stored without surrounding white space.
        for (std::size_t i : order) {
            const auto& d = drafts[i];
            db_exec(conn, "保存章节草稿失败: {}",
                    "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type, "
                    "classification_level, discipline_id, subdiscipline_id, classification_status, classification_source) "
                    "VALUES (?, ?, ?, ?, ?, 'unclassified', NULL, NULL, 'unclassified', 'manual')",
                    {document_id, std::string(trim_white_space(d.name)), d.start_page, d.end_page, d.section_type});
        }
        tx.commit("提交章节草稿失败: {}");
    }

    // Read once the transaction's block has ended. The reply holds all chapters of the document,
    // including those kept when nothing was replaced.
    return to_json_array(db_records<Section>(pool, "读取保存后的章节失败: {}", kSelectSectionsOfDocument, {document_id}));
}

}  // namespace qs::commands
