// Packages kept by hand and their items, through the command table over a
// real database file.
#include "support.hpp"

#include "commands/commands.hpp"
#include "shell/sql.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using qs::json;
using qs::test::TestApp;

namespace {

// A fixed time in the past, in the form kStampRe accepts. Tests put it in a row and later look for
// another value, so it must never equal what the clock gives during a run.
constexpr const char* kStamp = "2020-01-01T00:00:00Z";

// Writes straight to the pool, past the commands, so a test can set up rows without relying on the
// code it checks. The values in `p` fill the question marks of `sql` in order.
std::int64_t insert(TestApp& t, const std::string& sql, const qs::sql::Params& p) {
    return t.pool().execute(sql, p).last_insert_id;
}

std::int64_t project(TestApp& t, const std::string& name = "P") {
    return insert(t, "INSERT INTO projects (name, created_at, updated_at) VALUES (?, ?, ?)", {name, kStamp, kStamp});
}

// Each discipline gets sort_order 0, so that column cannot tell two of them apart; only id and
// name can.
std::int64_t discipline(TestApp& t, std::int64_t project_id, const std::string& name) {
    return insert(t, "INSERT INTO disciplines (project_id, name, sort_order) VALUES (?, ?, 0)", {project_id, name});
}

// Only the row is made; nothing is written at the /docs/ path. Page count, size and md5 are the
// same for each document, and the columns not named here are left to the schema.
std::int64_t document(TestApp& t, std::int64_t project_id, const std::string& name) {
    return insert(t,
                  "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, imported_at) "
                  "VALUES (?, ?, ?, 10, 100, 'md5', ?)",
                  {project_id, "/docs/" + name, name, kStamp});
}

// A chapter has no project of its own: it belongs to one through its document, which must be
// inserted first.
std::int64_t section(TestApp& t, std::int64_t document_id, const std::string& name) {
    return insert(t,
                  "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type) "
                  "VALUES (?, ?, 1, 2, 'unassigned')",
                  {document_id, name});
}

// Unlike the helpers above, this goes through create_package, so the database must still be in the
// registry and both ids must exist, or the foreign keys refuse the row.
std::int64_t package(TestApp& t, std::int64_t project_id, std::int64_t discipline_id) {
    return t.ok("create_package", {{"projectId", project_id}, {"disciplineId", discipline_id}, {"name", "包"}})["id"];
}

// (item_type, section_id or 0, source_document_id, sort_order), in list order.
using Item = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>;

// Flattens the reply of list_package_items so that a whole package can be compared in one line. A
// null section_id becomes 0, which no row here has as its id: whole document C at place 2 reads
// {"document", 0, C, 2}. The item's own id is dropped, so a test that cares whether a row was
// replaced must compare ids itself.
std::vector<Item> items(TestApp& t, std::int64_t package_id) {
    std::vector<Item> out;
    for (const auto& j : t.ok("list_package_items", {{"packageId", package_id}})) {
        out.emplace_back(j["item_type"].get<std::string>(),
                         j["section_id"].is_null() ? 0 : j["section_id"].get<std::int64_t>(),
                         j["source_document_id"].get<std::int64_t>(), j["sort_order"].get<std::int64_t>());
    }
    return out;
}

// Reads the first column of the first row, so `sql` should be a COUNT(*). It looks at the table
// itself and so sees rows that a list command might not report.
std::int64_t count(TestApp& t, const std::string& sql, const qs::sql::Params& p = {}) {
    return t.pool().fetch_one(sql, p).i64(0);
}

// Takes the database out of the registry for the scope, as if it never loaded.
class NoDatabase {
public:
    // The lock is held only while the map is emptied, not for the whole scope, so the commands a
    // test calls meanwhile do not run with this thread holding it.
    explicit NoDatabase(TestApp& t) : t_(t) {
        std::unique_lock g(t_.app().sql.lock);
        // The copy has to be taken before the clear; it is all the destructor has to put back.
        saved_ = t_.app().sql.pools;
        t_.app().sql.pools.clear();
    }
    // Restores the saved pools by assignment, which drops whatever was registered in the meantime.
    // Declare the object after its TestApp: locals are destroyed in reverse order, so the app is
    // then still alive here.
    ~NoDatabase() {
        std::unique_lock g(t_.app().sql.lock);
        t_.app().sql.pools = saved_;
    }

private:
    TestApp& t_;
    decltype(qs::shell::SqlRegistry::pools) saved_;
};

// A project with one discipline, documents A (chapters a1, a2), B (chapter
// b1) and C (no chapters), and one empty package.
struct Fixture {
    // Declared first, so the app exists before the constructor body fills in the ids and goes away
    // after them.
    TestApp t;
    std::int64_t p, d, A, B, C, a1, a2, b1, pkg;
    explicit Fixture(bool with_logger = false) : t(with_logger) {
        // Parents come before children because foreign keys are enforced: the project, then its
        // discipline and documents, then the chapters, and last the package, which needs both
        // project and discipline.
        p = project(t);
        d = discipline(t, p, "电气");
        A = document(t, p, "A.pdf");
        B = document(t, p, "B.pdf");
        C = document(t, p, "C.pdf");
        a1 = section(t, A, "a1");
        a2 = section(t, A, "a2");
        b1 = section(t, B, "b1");
        pkg = package(t, p, d);
    }
    // Sends no sourceDocumentId: the command takes the document from the chapter's row. Like
    // add_document, it always adds to `pkg` and returns the stored record.
    json add_section(std::int64_t id) {
        return t.ok("add_package_item", {{"packageId", pkg}, {"itemType", "section"}, {"sectionId", id}});
    }
    json add_document(std::int64_t id) {
        return t.ok("add_package_item", {{"packageId", pkg}, {"itemType", "document"}, {"sourceDocumentId", id}});
    }
};

// Calls a command function directly, keeping the reply's key order.
std::vector<std::string> reply_keys(TestApp& t, qs::commands::CommandFn fn, const char* name, json args) {
    // The reply stays an ojson, which keeps insertion order. A plain json object sorts its keys,
    // so reading them from one would hide a change in the order of the fields.
    qs::Args a(name, args);
    qs::ojson reply = fn(t.app(), a);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Whole seconds in UTC. Used with regex_match, it must cover the entire text, so a fraction of a
// second or an offset instead of Z fails. It checks the shape only, not that the month or hour is
// in range.
const std::regex kStampRe(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

}  // namespace

// ---------------------------------------------------------------- packages

TEST(Packages, CreateAnswersTheRecordAndListOrdersByDiscipline) {
    TestApp t;
    auto p = project(t);
    auto other = project(t, "other");
    auto d1 = discipline(t, p, "暖通");
    auto d2 = discipline(t, p, "电气");
    auto d3 = discipline(t, other, "给排水");  // of another project: taken as sent
    // The order expected below rests on rising discipline ids. The packages are created in the
    // opposite order, so a list in order of creation would fail.
    ASSERT_LT(d1, d2);
    ASSERT_LT(d2, d3);

    // Created in the order d3, d2, d1, d1.
    json first = t.ok("create_package", {{"projectId", p}, {"disciplineId", d3}, {"name", ""}});
    // An empty name is accepted and stored as sent.
    EXPECT_EQ(first["name"], "");
    EXPECT_EQ(first["status"], "draft");
    EXPECT_EQ(first["project_id"], p);
    EXPECT_EQ(first["discipline_id"], d3);
    EXPECT_TRUE(std::regex_match(first["created_at"].get<std::string>(), kStampRe)) << first.dump();
    // Equality is dependable only if one clock reading fills both columns; two readings could fall
    // on either side of a second.
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    json second = t.ok("create_package", {{"projectId", p}, {"disciplineId", d2}, {"name", "电气包"}});
    json third = t.ok("create_package", {{"projectId", p}, {"disciplineId", d1}, {"name", "暖通包"}});
    json fourth = t.ok("create_package", {{"projectId", p}, {"disciplineId", d1}, {"name", "暖通包"}});
    t.ok("create_package", {{"projectId", other}, {"disciplineId", d3}, {"name", "别的项目"}});
    // Project, discipline and name are all the same here, yet two packages result: nothing in that
    // combination has to be unique.
    EXPECT_NE(third["id"], fourth["id"]);

    json listed = t.ok("list_packages", {{"projectId", p}});
    // Four, not five: the package of the other project stays out although it shares discipline d3.
    // The check must stop the test, since the lines below index up to 3.
    ASSERT_EQ(listed.size(), 4u) << listed.dump();
    // Ties within one discipline come in either order; each reply equals its stored row.
    std::vector<json> head{listed[0], listed[1]};
    EXPECT_TRUE((head == std::vector<json>{third, fourth}) || (head == std::vector<json>{fourth, third})) << listed.dump();
    EXPECT_EQ(listed[2], second);
    // Created first but listed last, because d3 is the largest discipline id.
    EXPECT_EQ(listed[3], first);

    EXPECT_EQ(t.ok("list_packages", {{"projectId", 999}}), json::array());
}

TEST(Packages, RecordsAreWrittenInColumnOrder) {
    Fixture f;
    // Only names and order of the fields are compared here, not their values.
    EXPECT_EQ(reply_keys(f.t, &qs::commands::create_package, "create_package",
                         {{"projectId", f.p}, {"disciplineId", f.d}, {"name", "x"}}),
              (std::vector<std::string>{"id", "project_id", "discipline_id", "name", "status", "created_at", "updated_at"}));
    EXPECT_EQ(reply_keys(f.t, &qs::commands::add_package_item, "add_package_item",
                         {{"packageId", f.pkg}, {"itemType", "document"}, {"sourceDocumentId", f.C}}),
              (std::vector<std::string>{"id", "package_id", "item_type", "section_id", "source_document_id", "sort_order"}));
}

TEST(Packages, CreateWithUnknownReferenceFailsAndStoresNothing) {
    TestApp t;
    auto p = project(t);
    auto d = discipline(t, p, "电气");
    EXPECT_EQ(t.err("create_package", {{"projectId", p}, {"disciplineId", d + 100}, {"name", "x"}}),
              "创建文档包失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
    EXPECT_EQ(t.err("create_package", {{"projectId", p + 100}, {"disciplineId", d}, {"name", "x"}}),
              "创建文档包失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
    // Asks the table itself, so a row left behind by either failed insert would be counted
    // whichever project it names.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM packages"), 0);
}

TEST(Packages, UpdateStatusAcceptsBothWaysAndRenewsUpdatedAt) {
    TestApp t;
    auto p = project(t);
    auto id = package(t, p, discipline(t, p, "电气"));
    // Stamps have a resolution of one second and the test can finish within one. Without moving
    // the row into the past, a renewed updated_at could equal the one from creation.
    t.pool().execute("UPDATE packages SET created_at = ?, updated_at = ? WHERE id = ?", {kStamp, kStamp, id});

    auto row = [&] { return t.ok("list_packages", {{"projectId", p}})[0]; };
    // Goes from draft to exported, back to draft, then draft again: the last round changes no
    // status and must still renew updated_at.
    for (const char* status : {"exported", "draft", "draft"}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(t.ok("update_package_status", {{"id", id}, {"status", status}}), nullptr);
        json r = row();
        EXPECT_EQ(r["status"], status);
        EXPECT_EQ(r["created_at"], kStamp);
        EXPECT_NE(r["updated_at"], kStamp);
        EXPECT_TRUE(std::regex_match(r["updated_at"].get<std::string>(), kStampRe));
        // Back to the old stamp, so that the next round can again tell a renewal from a value left
        // alone.
        t.pool().execute("UPDATE packages SET updated_at = ? WHERE id = ?", {kStamp, id});
    }
    // An id that names nothing changes nothing and still answers null.
    EXPECT_EQ(t.ok("update_package_status", {{"id", id + 1}, {"status", "exported"}}), nullptr);
    EXPECT_EQ(row()["status"], "draft");
}

TEST(Packages, UpdateStatusRefusesOtherTextsBeforeTouchingTheDatabase) {
    TestApp t;
    auto p = project(t);
    auto id = package(t, p, discipline(t, p, "电气"));
    const std::string refused = "状态无效: 必须为 'draft' 或 'exported'";
    // The match is exact: case, surrounding spaces and the empty text all count as wrong. This
    // differs from the itemType of add_package_item, which is trimmed first.
    for (const char* status : {"Draft", "exported ", " draft", "EXPORTED", "", "archived"}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(t.err("update_package_status", {{"id", id}, {"status", status}}), refused);
    }
    EXPECT_EQ(t.ok("list_packages", {{"projectId", p}})[0]["status"], "draft");

    // With the registry empty the two refusals can be told apart. "Draft" still gets the status
    // text while "draft" gets the missing database, which shows that the status is checked first.
    NoDatabase gone(t);
    EXPECT_EQ(t.err("update_package_status", {{"id", id}, {"status", "Draft"}}), refused);
    EXPECT_EQ(t.err("update_package_status", {{"id", id}, {"status", "draft"}}), "数据库未加载");
}

TEST(Packages, DeleteRemovesThePackageWithItsItems) {
    Fixture f;
    auto& t = f.t;
    // A second package in the same project and discipline, holding the same chapter a1. It shows
    // that a chapter may sit in several packages and that the deletion goes by package, not by
    // chapter or document.
    auto keep = package(t, f.p, f.d);
    f.add_section(f.a1);
    f.add_document(f.C);
    t.ok("add_package_item", {{"packageId", keep}, {"itemType", "section"}, {"sectionId", f.a1}});

    EXPECT_EQ(t.ok("delete_package", {{"id", f.pkg}}), nullptr);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM packages WHERE id = ?", {f.pkg}), 0);
    // Counted in the table, because a list asked for an unknown package answers an empty array and
    // would not by itself prove that no items were left behind.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM package_items WHERE package_id = ?", {f.pkg}), 0);
    EXPECT_EQ(items(t, keep), (std::vector<Item>{{"section", f.a1, f.A, 0}}));
    // Deleting a package that is already gone is no error and answers null again.
    EXPECT_EQ(t.ok("delete_package", {{"id", f.pkg}}), nullptr);
}

TEST(Packages, EveryCommandAnswersMissingDatabase) {
    TestApp t;
    NoDatabase gone(t);
    // The arguments are complete and of the right form, so the missing database is the only reason
    // to fail. The ids need not name anything, as no query is reached. update_package_status is
    // covered by its own test above.
    const std::vector<std::pair<std::string, json>> calls = {
        {"list_packages", {{"projectId", 1}}},
        {"create_package", {{"projectId", 1}, {"disciplineId", 1}, {"name", "x"}}},
        {"delete_package", {{"id", 1}}},
        {"list_package_items", {{"packageId", 1}}},
        {"add_package_item", {{"packageId", 1}, {"itemType", "section"}, {"sectionId", 1}}},
        {"set_package_items", {{"packageId", 1}, {"sectionIds", {1}}}},
        {"remove_package_item", {{"id", 1}}},
    };
    for (const auto& [cmd, args] : calls) EXPECT_EQ(t.err(cmd, args), "数据库未加载") << cmd;
}

// ---------------------------------------------------------------- items

TEST(PackageItems, AddReplaceAndRemoveKeepOneFormPerDocument) {
    Fixture f;
    auto& t = f.t;
    using V = std::vector<Item>;

    // The first item of an empty package gets 0; each add appends.
    json first = f.add_section(f.a1);
    // Compares the whole record, so an extra or missing field fails too. The id cannot be known
    // beforehand and is taken from the reply itself.
    EXPECT_EQ(first, (json{{"id", first["id"]},
                           {"package_id", f.pkg},
                           {"item_type", "section"},
                           {"section_id", f.a1},
                           {"source_document_id", f.A},
                           {"sort_order", 0}}));
    EXPECT_EQ(t.ok("list_package_items", {{"packageId", f.pkg}}), json::array({first}));
    f.add_section(f.a2);
    json c = f.add_document(f.C);
    EXPECT_TRUE(c["section_id"].is_null());
    EXPECT_EQ(items(t, f.pkg), (V{{"section", f.a1, f.A, 0}, {"section", f.a2, f.A, 1}, {"document", 0, f.C, 2}}));

    // Document A whole replaces its two chapters.
    f.add_document(f.A);
    // Both chapters of A, at 0 and 1, are gone; C keeps 2, so whole A is appended at 3.
    EXPECT_EQ(items(t, f.pkg), (V{{"document", 0, f.C, 2}, {"document", 0, f.A, 3}}));

    // A chapter of A replaces the whole of A, and takes the place above the
    // largest sort_order left.
    f.add_section(f.a1);
    // Whole A held 3 and is removed before the new place is worked out. That leaves C's 2 as the
    // largest, so a1 gets 3; taking the maximum before the removal would give 4.
    EXPECT_EQ(items(t, f.pkg), (V{{"document", 0, f.C, 2}, {"section", f.a1, f.A, 3}}));

    // The same whole document again: a new item at the end, the old one gone.
    json c2 = f.add_document(f.C);
    EXPECT_NE(c2["id"], c["id"]);
    EXPECT_EQ(items(t, f.pkg), (V{{"section", f.a1, f.A, 3}, {"document", 0, f.C, 4}}));

    // Replacing with chapters in the order given drops whole documents too.
    EXPECT_EQ(t.ok("set_package_items", {{"packageId", f.pkg}, {"sectionIds", {f.b1, f.a2, f.a1}}}), nullptr);
    // Places are counted from 0 in the order of the ids sent, not on from the earlier 4, and not
    // by chapter id: b1 comes first although it was created last.
    EXPECT_EQ(items(t, f.pkg), (V{{"section", f.b1, f.B, 0}, {"section", f.a2, f.A, 1}, {"section", f.a1, f.A, 2}}));

    // Removing the middle item leaves a gap; the next add goes past the largest.
    json listed = t.ok("list_package_items", {{"packageId", f.pkg}});
    EXPECT_EQ(t.ok("remove_package_item", {{"id", listed[1]["id"]}}), nullptr);
    EXPECT_EQ(items(t, f.pkg), (V{{"section", f.b1, f.B, 0}, {"section", f.a1, f.A, 2}}));
    f.add_document(f.C);
    // The free place 1 is not filled: the largest left is 2, so C gets 3. Items that stay are
    // never renumbered by an add.
    EXPECT_EQ(items(t, f.pkg), (V{{"section", f.b1, f.B, 0}, {"section", f.a1, f.A, 2}, {"document", 0, f.C, 3}}));

    // Whole B replaces chapter b1 alone; a1 stays.
    f.add_document(f.B);
    EXPECT_EQ(items(t, f.pkg), (V{{"section", f.a1, f.A, 2}, {"document", 0, f.C, 3}, {"document", 0, f.B, 4}}));

    // An empty list empties the package; removing an unknown id is fine.
    EXPECT_EQ(t.ok("set_package_items", {{"packageId", f.pkg}, {"sectionIds", json::array()}}), nullptr);
    EXPECT_EQ(items(t, f.pkg), V{});
    EXPECT_EQ(t.ok("remove_package_item", {{"id", 12345}}), nullptr);
    EXPECT_EQ(t.ok("list_package_items", {{"packageId", 999}}), json::array());
}

TEST(PackageItems, AddTrimsTheTypeAndStoresTheChaptersOwnDocument) {
    Fixture f;
    auto& t = f.t;
    // U+3000 is Unicode white space; the chapter's document wins over the one sent.
    json s = t.ok("add_package_item",
                  {{"packageId", f.pkg}, {"itemType", " section\u3000"}, {"sectionId", f.b1}, {"sourceDocumentId", f.C}});
    EXPECT_EQ(s["item_type"], "section");
    EXPECT_EQ(s["source_document_id"], f.B);
    // A chapter id sent with a whole document is ignored.
    json d = t.ok("add_package_item",
                  {{"packageId", f.pkg}, {"itemType", "\tdocument\n"}, {"sectionId", f.a1}, {"sourceDocumentId", f.A}});
    EXPECT_EQ(d["item_type"], "document");
    EXPECT_TRUE(d["section_id"].is_null());
    EXPECT_EQ(items(t, f.pkg), (std::vector<Item>{{"section", f.b1, f.B, 0}, {"document", 0, f.A, 1}}));
    // Looks at the stored text rather than the reply: had the surrounding white space been written
    // to the rows, neither would match and the count would be 0.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM package_items WHERE item_type IN ('section', 'document')"), 2);
}

TEST(PackageItems, AddRefusalsChangeNothing) {
    Fixture f;
    auto& t = f.t;
    f.add_section(f.a1);
    f.add_document(f.C);
    // The package holds a chapter and a whole document, so a refusal that removed or reordered
    // anything would show in the comparison.
    json before = t.ok("list_package_items", {{"packageId", f.pkg}});

    const std::string unique_section = "添加包项失败: 记录重复（唯一约束，数据库错误码 2067）";
    // The package id is left out of the arguments and added in the loop. Two rules differ from
    // what one might expect: the type is trimmed but its case matters, so "Section" is refused,
    // and a chapter already in the package is refused as a duplicate, whereas adding a whole
    // document again replaces it.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"itemType", "document"}, {"sectionId", f.a1}}, "整本文档包项缺少文档ID"},
        {{{"itemType", "section"}, {"sourceDocumentId", f.A}}, "章节包项缺少章节ID"},
        {{{"itemType", "section"}, {"sectionId", nullptr}}, "章节包项缺少章节ID"},
        {{{"itemType", "Section"}, {"sectionId", f.a2}}, "不支持的包项类型"},
        {{{"itemType", "chapter"}, {"sectionId", f.a2}}, "不支持的包项类型"},
        {{{"itemType", ""}, {"sectionId", f.a2}}, "不支持的包项类型"},
        {{{"itemType", "section"}, {"sectionId", 9999}}, "章节不存在"},
        {{{"itemType", "section"}, {"sectionId", f.a1}}, unique_section},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["packageId"] = f.pkg;
        EXPECT_EQ(t.err("add_package_item", args), c.error) << args.dump();
        EXPECT_EQ(t.ok("list_package_items", {{"packageId", f.pkg}}), before) << args.dump();
    }
    // A package that does not exist: the insert's foreign key refuses it.
    EXPECT_EQ(t.err("add_package_item", {{"packageId", 999}, {"itemType", "document"}, {"sourceDocumentId", f.A}}),
              "添加包项失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
}

// A failure after the removal of the document's other form rolls the removal
// back: the package keeps what it had.
TEST(PackageItems, AddFailingAfterItsRemovalLeavesThePackageAsItWas) {
    Fixture f;
    auto& t = f.t;
    f.add_document(f.A);
    // The cases run in order on the same package, and the second needs the a1 row that the first
    // one wrote. With whole A alone, its removal would empty the package and the new item would
    // simply get 0. With a1 left at the largest 64-bit value there is no next place. That a1 is
    // also a duplicate does not show, because the place is worked out before the insert.
    const struct {
        const char* name;
        const char* setup;  // direct SQL on top of the whole document A
        std::int64_t section;
        std::string error;
    } cases[] = {
        // A package already holding a1 beside whole A (written past the commands).
        {"duplicate chapter",
         "INSERT INTO package_items (package_id, item_type, section_id, source_document_id, sort_order) "
         "VALUES (?, 'section', ?, ?, 7)",
         f.a1, "添加包项失败: 记录重复（唯一约束，数据库错误码 2067）"},
        // The largest sort_order cannot grow: the removal of whole A is undone.
        {"sort order exhausted", "UPDATE package_items SET sort_order = 9223372036854775807", f.a1,
         "获取排序失败: sort_order overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string setup = c.setup;
        // The INSERT has three question marks to fill and the UPDATE has none, so only the former
        // is given parameters.
        if (setup.rfind("INSERT", 0) == 0)
            t.pool().execute(setup, {f.pkg, f.a1, f.A});
        else
            t.pool().execute(setup);
        // Read after the setup, so that it holds the rows the failing call starts from.
        json before = t.ok("list_package_items", {{"packageId", f.pkg}});
        EXPECT_EQ(t.err("add_package_item", {{"packageId", f.pkg}, {"itemType", "section"}, {"sectionId", c.section}}),
                  c.error);
        // The records include their ids, so whole A must be the very same row, not one written
        // again after the removal.
        EXPECT_EQ(t.ok("list_package_items", {{"packageId", f.pkg}}), before);
    }
}

TEST(PackageItems, FailingSetLeavesTheItemsExactlyAsTheyWere) {
    Fixture f;
    auto& t = f.t;
    f.add_section(f.a2);
    f.add_document(f.C);
    f.add_section(f.b1);
    json before = t.ok("list_package_items", {{"packageId", f.pkg}});
    ASSERT_EQ(before.size(), 3u);

    // The failures come at different depths. With {a1, 9999} the first id is sound and the second
    // is not; with {a1, b1, a1} the unique constraint refuses the repeated a1. In each case the
    // old items must come back, although the call replaces the entire content.
    const struct {
        json ids;
        std::string error;
    } cases[] = {
        {{f.a1, 9999}, "章节不存在"},
        {{9999}, "章节不存在"},
        {{f.a1, f.b1, f.a1}, "插入包项失败: 记录重复（唯一约束，数据库错误码 2067）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("set_package_items", {{"packageId", f.pkg}, {"sectionIds", c.ids}}), c.error) << c.ids.dump();
        EXPECT_EQ(t.ok("list_package_items", {{"packageId", f.pkg}}), before) << c.ids.dump();
    }
    EXPECT_EQ(t.err("set_package_items", {{"packageId", 999}, {"sectionIds", {f.a1}}}),
              "插入包项失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
    // Counts over all packages: the three items from the start and nothing stored for package 999.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM package_items"), 3);

    // The same call with sound ids then goes through.
    EXPECT_EQ(t.ok("set_package_items", {{"packageId", f.pkg}, {"sectionIds", {f.a1, f.b1}}}), nullptr);
    EXPECT_EQ(items(t, f.pkg), (std::vector<Item>{{"section", f.a1, f.A, 0}, {"section", f.b1, f.B, 1}}));
}

TEST(PackageItems, LogFileHoldsTheInfoRecords) {
    Fixture f(/*with_logger=*/true);
    auto& t = f.t;
    // The spaces around the type are deliberate: the record of the call shows the text as sent,
    // the record of the insert shows it trimmed.
    json item = t.ok("add_package_item", {{"packageId", f.pkg}, {"itemType", " section "}, {"sectionId", f.b1}});
    t.ok("add_package_item", {{"packageId", f.pkg}, {"itemType", "document"}, {"sourceDocumentId", f.C}});
    // Refused for its type, so it leaves a "called" record and no "inserted" one.
    t.err("add_package_item", {{"packageId", f.pkg}, {"itemType", "chapter"}});
    t.ok("list_package_items", {{"packageId", f.pkg}});

    std::ifstream in(t.home() / ".local/share/com.brackwater.quillstone/logs/Quillstone.log");
    ASSERT_TRUE(in) << "no log file";
    // A line has the form [date][time][module][LEVEL] message; the groups are module, level and
    // message, in that order.
    const std::regex line_re(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]*)\]\[([A-Z]+)\] (.*)$)");
    std::vector<std::string> records;  // messages of this module, in order
    std::string line;
    while (std::getline(in, line)) {
        // Other parts of the program may write to the same log, so only lines with this module's
        // name between the brackets are kept.
        if (line.find("][quillstone_lib::commands::package_item][") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
        EXPECT_EQ(m[1], "quillstone_lib::commands::package_item") << line;
        EXPECT_EQ(m[2], "INFO") << line;
        records.push_back(m[3]);
    }
    const std::string pkg = std::to_string(f.pkg);
    // The document is the next row inserted after the chapter, so its id is one higher. This holds
    // as long as no other item is added between the two calls.
    const std::int64_t next_id = item["id"].get<std::int64_t>() + 1;
    // The entire list is compared, so an extra, missing or reordered record fails. For the chapter
    // the call shows source_document_id=None and the insert Some(B), as the document is looked up
    // in between. The closing count of 2 confirms that the refused call added nothing.
    EXPECT_EQ(
        records,
        (std::vector<std::string>{
            "add_package_item called: package_id=" + pkg + ", item_type= section , section_id=Some(" + std::to_string(f.b1) +
                "), source_document_id=None",
            "add_package_item inserted: id=" + item["id"].dump() + ", package_id=" + pkg +
                ", item_type=section, section_id=Some(" + std::to_string(f.b1) + "), source_document_id=Some(" +
                std::to_string(f.B) + "), sort_order=0",
            "add_package_item called: package_id=" + pkg +
                ", item_type=document, section_id=None, source_document_id=Some(" + std::to_string(f.C) + ")",
            "add_package_item inserted: id=" + std::to_string(next_id) + ", package_id=" + pkg +
                ", item_type=document, section_id=None, source_document_id=Some(" + std::to_string(f.C) + "), sort_order=1",
            "add_package_item called: package_id=" + pkg + ", item_type=chapter, section_id=None, source_document_id=None",
            "list_package_items: package_id=" + pkg + ", count=2",
        }));
}
