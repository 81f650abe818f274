// The records that commands answer: one field per column. QS_RECORD gives
// each a row decoder (columns by name, in field order), a JSON writer
// (snake_case keys in the same order, absent optional fields as null), a row
// writer that writes the same JSON text straight from a statement's columns
// (by position), and the column list that every SELECT of the record is built
// from (record_select), so that the positions the row writer reads are the
// record's own fields in their order.
#pragma once

#include "commands/common.hpp"
#include "commands/reply_writer.hpp"
#include "shell/json.hpp"
#include "shell/sql.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::commands {

namespace record_detail {
template <class T>
ojson field_json(const T& v) {
    return ojson(v);
}
template <class T>
ojson field_json(const std::optional<T>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}
}  // namespace record_detail

#define QS_REC_EXPAND(x) x
#define QS_REC_FE_1(m, a) m(a)
#define QS_REC_FE_2(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_1(m, __VA_ARGS__))
#define QS_REC_FE_3(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_2(m, __VA_ARGS__))
#define QS_REC_FE_4(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_3(m, __VA_ARGS__))
#define QS_REC_FE_5(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_4(m, __VA_ARGS__))
#define QS_REC_FE_6(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_5(m, __VA_ARGS__))
#define QS_REC_FE_7(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_6(m, __VA_ARGS__))
#define QS_REC_FE_8(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_7(m, __VA_ARGS__))
#define QS_REC_FE_9(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_8(m, __VA_ARGS__))
#define QS_REC_FE_10(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_9(m, __VA_ARGS__))
#define QS_REC_FE_11(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_10(m, __VA_ARGS__))
#define QS_REC_FE_12(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_11(m, __VA_ARGS__))
#define QS_REC_FE_13(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_12(m, __VA_ARGS__))
#define QS_REC_FE_14(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_13(m, __VA_ARGS__))
#define QS_REC_FE_15(m, a, ...) m(a) QS_REC_EXPAND(QS_REC_FE_14(m, __VA_ARGS__))
#define QS_REC_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, N, ...) N
#define QS_REC_FOR_EACH(m, ...)                                                                                           \
    QS_REC_EXPAND(QS_REC_PICK(__VA_ARGS__, QS_REC_FE_15, QS_REC_FE_14, QS_REC_FE_13, QS_REC_FE_12, QS_REC_FE_11,          \
                              QS_REC_FE_10, QS_REC_FE_9, QS_REC_FE_8, QS_REC_FE_7, QS_REC_FE_6, QS_REC_FE_5, QS_REC_FE_4, \
                              QS_REC_FE_3, QS_REC_FE_2, QS_REC_FE_1)(m, __VA_ARGS__))

#define QS_REC_NAME(f) std::string_view(#f),
#define QS_REC_READ(f) row.read(#f, r.f);
#define QS_REC_WRITE(f) j[#f] = record_detail::field_json(f);
#define QS_REC_COLUMN(f) w.column<decltype(f)>(row, column++, #f);

// Declares the decoder, writers and column names of a record whose fields
// are listed.
#define QS_RECORD(Type, ...)                                                                                    \
    static constexpr auto column_names() { return std::to_array({QS_REC_FOR_EACH(QS_REC_NAME, __VA_ARGS__)}); } \
    static Type from_row(const sql::Row& row) {                                                                 \
        Type r{};                                                                                               \
        QS_REC_FOR_EACH(QS_REC_READ, __VA_ARGS__)                                                               \
        return r;                                                                                               \
    }                                                                                                           \
    ojson to_json() const {                                                                                     \
        ojson j = ojson::object();                                                                              \
        QS_REC_FOR_EACH(QS_REC_WRITE, __VA_ARGS__)                                                              \
        return j;                                                                                               \
    }                                                                                                           \
    static void write_row(ReplyWriter& w, const sql::Cursor& row) {                                             \
        int column = 0;                                                                                         \
        w.begin_object();                                                                                       \
        QS_REC_FOR_EACH(QS_REC_COLUMN, __VA_ARGS__)                                                             \
        w.end_object();                                                                                         \
    }

namespace record_detail {

// A string literal as a template argument.
template <std::size_t N>
struct SqlText {
    char chars[N]{};
    constexpr SqlText(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
    }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <class R, SqlText Alias, SqlText Tail>
struct SelectText;

}  // namespace record_detail

// The text of a SELECT of record R's columns, in field order, as only
// record_select builds it: the row decoders and row writers take nothing
// else, so no statement can hand them columns in another order.
template <class R>
class RecordSelect {
public:
    constexpr const char* c_str() const { return text_.data(); }
    constexpr operator std::string_view() const { return text_; }

private:
    template <class T, record_detail::SqlText P, record_detail::SqlText Q>
    friend struct record_detail::SelectText;
    constexpr explicit RecordSelect(std::string_view text) : text_(text) {}
    std::string_view text_;
};

namespace record_detail {

// "SELECT " + the columns (each as "Alias.column" when there is an alias),
// joined by ", ", + " " + Tail.
template <class R, SqlText Alias, SqlText Tail>
struct SelectText {
    static constexpr std::size_t length() {
        std::size_t prefix = Alias.view().empty() ? 0 : Alias.view().size() + 1;
        std::size_t n = std::string_view("SELECT ").size() + 1 + Tail.view().size();
        for (std::string_view c : R::column_names()) n += prefix + c.size() + 2;
        return n - 2;
    }
    static constexpr std::array<char, length() + 1> build() {
        std::array<char, length() + 1> out{};
        std::size_t i = 0;
        auto put = [&](std::string_view s) {
            for (char c : s) out[i++] = c;
        };
        put("SELECT ");
        bool first = true;
        for (std::string_view c : R::column_names()) {
            if (!first) put(", ");
            first = false;
            if (!Alias.view().empty()) {
                put(Alias.view());
                put(".");
            }
            put(c);
        }
        put(" ");
        put(Tail.view());
        out[i] = '\0';
        return out;
    }
    static constexpr std::array<char, length() + 1> text = build();
    static constexpr RecordSelect<R> select{std::string_view(text.data(), length())};
};

}  // namespace record_detail

// "SELECT <R's columns> <Tail>", built at compile time (the text has static
// storage); record_select_aliased names each column by the table's alias
// ("s.id, s.name …") for a statement that joins tables.
template <class R, record_detail::SqlText Tail>
inline constexpr RecordSelect<R> record_select = record_detail::SelectText<R, "", Tail>::select;
template <class R, record_detail::SqlText Alias, record_detail::SqlText Tail>
inline constexpr RecordSelect<R> record_select_aliased = record_detail::SelectText<R, Alias, Tail>::select;

using Id = std::int64_t;
using OptId = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

struct Project {
    Id id;
    std::string name;
    OptText description;
    std::string created_at;
    std::string updated_at;
    OptId template_id;
    QS_RECORD(Project, id, name, description, created_at, updated_at, template_id)
};

struct Discipline {
    Id id;
    Id project_id;
    std::string name;
    OptText export_folder;
    std::int64_t sort_order;
    QS_RECORD(Discipline, id, project_id, name, export_folder, sort_order)
};

struct SourceDocument {
    Id id;
    Id project_id;
    std::string file_path;
    std::string file_name;
    std::int64_t page_count;
    std::int64_t file_size;
    std::string md5;
    std::string imported_at;
    std::string document_type;
    std::string classification_level;
    OptId discipline_id;
    OptId subdiscipline_id;
    std::string classification_status;
    std::string classification_source;
    OptId matched_rule_id;
    QS_RECORD(SourceDocument, id, project_id, file_path, file_name, page_count, file_size, md5, imported_at, document_type,
              classification_level, discipline_id, subdiscipline_id, classification_status, classification_source,
              matched_rule_id)
};

struct PdfFileInfo {
    std::string path;
    std::string name;
    std::string relative_path;
    std::int64_t size;
    QS_RECORD(PdfFileInfo, path, name, relative_path, size)
};

struct Template {
    Id id;
    std::string name;
    OptText description;
    std::string created_at;
    QS_RECORD(Template, id, name, description, created_at)
};

struct TemplateDiscipline {
    Id id;
    Id template_id;
    std::string name;
    OptText export_folder;
    std::int64_t sort_order;
    QS_RECORD(TemplateDiscipline, id, template_id, name, export_folder, sort_order)
};

struct TemplateSubdiscipline {
    Id id;
    Id template_discipline_id;
    std::string name;
    std::int64_t sort_order;
    QS_RECORD(TemplateSubdiscipline, id, template_discipline_id, name, sort_order)
};

struct TemplateSectionPattern {
    Id id;
    Id template_id;
    std::string name_keyword;
    std::string section_type;
    QS_RECORD(TemplateSectionPattern, id, template_id, name_keyword, section_type)
};

struct TemplateClassificationRule {
    Id id;
    Id template_id;
    std::string name;
    std::int64_t enabled;
    std::int64_t priority;
    std::string match_scope;
    std::string match_type;
    std::string keywords;
    std::string target_level;
    OptId target_template_discipline_id;
    OptId target_template_subdiscipline_id;
    QS_RECORD(TemplateClassificationRule, id, template_id, name, enabled, priority, match_scope, match_type, keywords,
              target_level, target_template_discipline_id, target_template_subdiscipline_id)
};

struct Subdiscipline {
    Id id;
    Id discipline_id;
    std::string name;
    std::int64_t sort_order;
    QS_RECORD(Subdiscipline, id, discipline_id, name, sort_order)
};

struct Section {
    Id id;
    Id source_document_id;
    std::string name;
    std::int64_t start_page;
    std::int64_t end_page;
    std::string section_type;
    std::string classification_level;
    OptId discipline_id;
    OptId subdiscipline_id;
    std::string classification_status;
    std::string classification_source;
    QS_RECORD(Section, id, source_document_id, name, start_page, end_page, section_type, classification_level, discipline_id,
              subdiscipline_id, classification_status, classification_source)
};

// One chapter draft sent to save_section_drafts (keys name, startPage,
// endPage, sectionType); decoded by the chapter-draft module.
struct SectionDraftInput {
    std::string name;
    std::int64_t start_page;
    std::int64_t end_page;
    std::string section_type;
};

struct ComputedPackage {
    std::string id;
    std::string kind;
    Id discipline_id;
    OptId subdiscipline_id;
    std::string label;
    std::int64_t document_count;
    QS_RECORD(ComputedPackage, id, kind, discipline_id, subdiscipline_id, label, document_count)
};

struct ComputedPackageDocument {
    std::string item_type;
    Id source_document_id;
    OptId section_id;
    std::string display_name;
    std::string export_file_name;
    std::string source_file_name;
    std::string file_path;
    std::string source_kind;
    OptId discipline_id;
    OptId subdiscipline_id;
    std::optional<std::int64_t> start_page;
    std::optional<std::int64_t> end_page;
    QS_RECORD(ComputedPackageDocument, item_type, source_document_id, section_id, display_name, export_file_name,
              source_file_name, file_path, source_kind, discipline_id, subdiscipline_id, start_page, end_page)
};

struct Package {
    Id id;
    Id project_id;
    Id discipline_id;
    std::string name;
    std::string status;
    std::string created_at;
    std::string updated_at;
    QS_RECORD(Package, id, project_id, discipline_id, name, status, created_at, updated_at)
};

struct PackageItem {
    Id id;
    Id package_id;
    std::string item_type;
    OptId section_id;
    OptId source_document_id;
    std::int64_t sort_order;
    QS_RECORD(PackageItem, id, package_id, item_type, section_id, source_document_id, sort_order)
};

// The rows of a record SELECT decoded into records; a decoding failure takes
// the statement's failure template.
template <class R>
R decode_row(const Row& row, std::string_view tmpl) {
    try {
        return R::from_row(row);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}
template <class R, class Db>
std::vector<R> db_records(Db& db, std::string_view tmpl, RecordSelect<R> sql, const Params& p = {}) {
    auto rows = db_all(db, tmpl, sql, p);
    std::vector<R> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(decode_row<R>(r, tmpl));
    return out;
}
template <class R, class Db>
R db_record(Db& db, std::string_view tmpl, RecordSelect<R> sql, const Params& p = {}) {
    return decode_row<R>(db_one(db, tmpl, sql, p), tmpl);
}
template <class R, class Db>
std::optional<R> db_opt_record(Db& db, std::string_view tmpl, RecordSelect<R> sql, const Params& p = {}) {
    auto row = db_opt(db, tmpl, sql, p);
    if (!row) return std::nullopt;
    return decode_row<R>(*row, tmpl);
}

// JSON array of records, in order.
template <class R>
ojson to_json_array(const std::vector<R>& rows) {
    ojson a = ojson::array();
    for (const auto& r : rows) a.push_back(r.to_json());
    return a;
}

// The rows of one statement as the JSON text of the array of their records,
// written as the rows are stepped: the same text as to_json_array of
// db_records, and the same failure (the template with the error text of the
// query or of the first row that does not decode). `rows` receives the
// number of rows.
template <class R, class Db>
JsonText db_records_json(Db& db, std::string_view tmpl, RecordSelect<R> sql, const Params& p = {},
                         std::size_t* rows = nullptr) {
    ReplyWriter w(reply_size_hint(sql.c_str()));
    w.begin_array();
    std::size_t n = db_for_each(db, tmpl, sql, p, [&w](const sql::Cursor& row) { R::write_row(w, row); });
    if (rows) *rows = n;
    w.end_array();
    return w.take();
}

}  // namespace qs::commands
