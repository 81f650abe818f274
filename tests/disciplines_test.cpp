/*
 * Drives the discipline commands by name with JSON arguments and checks what they answer and what
 * they store. Each test builds its own TestApp, and the exact row counts rely on that starting
 * without disciplines. Most tests make a project, create rows through the helpers, send the
 * command under test through ok or err, and then read the state back through list_disciplines or
 * plain SQL. Error texts are compared as exact strings, or by prefix in one case, so rewording a
 * message breaks these tests.
 */
#include "project_tree.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <climits>

using qs::json;
using qs::ojson;
using namespace qs::test;

namespace {

// Tail of the message that UpdateOfAnUnknownId expects; the command puts its own prefix in front
// of it.
constexpr const char* kNoRows = "未找到要读取的记录";

// The id in the reply converts implicitly from JSON to the integer return type.
std::int64_t new_project(TestApp& t, const char* name = "p") { return t.ok("create_project", {{"name", name}})["id"]; }

// A null export_folder leaves the key out of the arguments, while an empty string is still sent. A
// test that needs an explicit null has to build its arguments itself. The result is the reply to
// create_discipline, which tests reuse as the expected row.
json create(TestApp& t, std::int64_t project, const std::string& name, json export_folder = nullptr) {
    json args = {{"projectId", project}, {"name", name}};
    if (!export_folder.is_null()) args["exportFolder"] = export_folder;
    return t.ok("create_discipline", args);
}

// Searches the project's list, so an id stored under another project counts as not found. The
// result is then JSON null, and indexing that gives null again: a missing row fails a comparison
// with a real value, but would pass an is_null check.
json discipline_row(TestApp& t, std::int64_t project, std::int64_t id) {
    for (const auto& d : t.ok("list_disciplines", {{"projectId", project}}))
        if (d["id"] == id) return d;
    return nullptr;
}

// Keeps the order of the reply, so callers can check the sorting and not just the set of names.
std::vector<std::string> names_in_order(TestApp& t, std::int64_t project) {
    std::vector<std::string> out;
    for (const auto& d : t.ok("list_disciplines", {{"projectId", project}})) out.push_back(d["name"]);
    return out;
}

}  // namespace

TEST(Disciplines, CreateRepliesWithTheNewRowInFieldOrder) {
    TestApp t;
    std::int64_t project = new_project(t);
    // Uses ordered_reply because plain json sorts its keys and would hide the order in which the
    // fields were sent.
    ojson d = ordered_reply(t, "create_discipline", {{"projectId", project}, {"name", "电气"}, {"exportFolder", "01-电气"}});
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"id", "project_id", "name", "export_folder", "sort_order"}));
    EXPECT_EQ(d["project_id"], project);
    EXPECT_EQ(d["name"], "电气");
    EXPECT_EQ(d["export_folder"], "01-电气");
    EXPECT_EQ(d["sort_order"], 0);
    // Dumping and parsing again turns the ordered object into plain json, so it can be compared
    // with the listed row whatever the key order.
    EXPECT_EQ(json::parse(d.dump()), discipline_row(t, project, d["id"].get<std::int64_t>()));
}

TEST(Disciplines, ExportFolderAbsentNullOrEmpty) {
    TestApp t;
    std::int64_t project = new_project(t);
    // Three ways to send no folder name: key left out, explicit null, and empty string. The first
    // two must end the same way, and the third must stay distinct.
    json absent = t.ok("create_discipline", {{"projectId", project}, {"name", "a"}});
    json null = t.ok("create_discipline", {{"projectId", project}, {"name", "b"}, {"exportFolder", nullptr}});
    json empty = t.ok("create_discipline", {{"projectId", project}, {"name", "c"}, {"exportFolder", ""}});
    EXPECT_TRUE(absent["export_folder"].is_null());
    EXPECT_TRUE(null["export_folder"].is_null());
    EXPECT_EQ(empty["export_folder"], "");
    // Counting in SQL shows that "a" and "b" hold a real NULL in the table, and that "c" does not.
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM disciplines WHERE export_folder IS NULL"), 2);
    EXPECT_EQ(discipline_row(t, project, empty["id"].get<std::int64_t>())["export_folder"], "");
}

TEST(Disciplines, DuplicateNamesWithinAProjectAreRefused) {
    TestApp t;
    std::int64_t project = new_project(t, "p");
    std::int64_t other = new_project(t, "q");
    create(t, project, "电气");
    create(t, project, "MVAC");
    // The different export folder makes no difference: the name alone decides. The count of 2
    // below shows that the refused call added no row.
    EXPECT_EQ(t.err("create_discipline", {{"projectId", project}, {"name", "电气"}, {"exportFolder", "x"}}),
              "专业 '电气' 已存在");
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM disciplines"), 2);
    // Exact comparison: a trailing blank, another case, another project.
    create(t, project, "电气 ");
    create(t, project, "mvac");
    create(t, other, "电气");
    // Creation order is also list order here, because each new row takes the next sort order, 0 to
    // 3.
    EXPECT_EQ(names_in_order(t, project), (std::vector<std::string>{"电气", "MVAC", "电气 ", "mvac"}));
}

TEST(Disciplines, CreateInAnUnknownProjectFailsOnTheForeignKey) {
    TestApp t;
    // No project was created, so 77 refers to nothing. The expected text is that of a foreign key
    // failure, so this passes only while the database enforces those keys.
    EXPECT_EQ(t.err("create_discipline", {{"projectId", 77}, {"name", "电气"}}),
              "创建专业失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM disciplines"), 0);
}

TEST(Disciplines, NextSortOrderFollowsTheLargestOfTheProject) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t other = new_project(t, "other");
    EXPECT_EQ(create(t, project, "a")["sort_order"], 0);
    EXPECT_EQ(create(t, project, "b")["sort_order"], 1);
    std::int64_t c = create(t, project, "c")["id"];
    // Leaves a gap: the orders are now 0, 1 and 7, so the next row gets 8, not 2 or the row count
    // of 3.
    t.ok("update_discipline", {{"id", c}, {"sortOrder", 7}});
    EXPECT_EQ(create(t, project, "d")["sort_order"], 8);
    // Another project starts at 0 on its own.
    EXPECT_EQ(create(t, other, "a")["sort_order"], 0);
    // After the largest goes, its value is taken again; gaps are not filled.
    std::int64_t e = create(t, project, "e")["id"];
    // "e" held 9. With it gone the largest is 8 again, so "f" gets 9, and 2 to 6 stay unused.
    t.ok("delete_discipline", {{"id", e}});
    EXPECT_EQ(create(t, project, "f")["sort_order"], 9);
}

TEST(Disciplines, NextSortOrderPastTheLargestIntegerIsRefused) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t a = create(t, project, "a")["id"];
    // The largest value plus one no longer fits in 64 bits. The create has to fail instead of
    // wrapping round to a negative order.
    t.ok("update_discipline", {{"id", a}, {"sortOrder", INT64_MAX}});
    std::string e = t.err("create_discipline", {{"projectId", project}, {"name", "b"}});
    // rfind with position 0 tests for a prefix; the rest of the message is left open and printed
    // on failure.
    EXPECT_EQ(e.rfind("获取排序失败: ", 0), 0u) << e;
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM disciplines"), 1);
    // Negative values are fine: the next follows the largest.
    t.ok("update_discipline", {{"id", a}, {"sortOrder", INT64_MIN}});
    // The only row sits at the minimum, so the next is one above it. The start value 0 is for a
    // project without rows, not a lower bound for the others.
    EXPECT_EQ(create(t, project, "b")["sort_order"], INT64_MIN + 1);
}

TEST(Disciplines, UpdateChangesExactlyTheFieldsSent) {
    // One update and the complete row expected after it, so that a field changed by accident fails
    // as well as one that was not changed.
    struct Case {
        // The id is added in the loop, since each case gets a freshly created row.
        json args;  // without id
        const char* name;
        json export_folder;
        std::int64_t sort_order;
    };
    // Start: name "原", export_folder "F", sort_order 0.
    std::vector<Case> cases = {
        {json::object(), "原", "F", 0},
        {{{"name", "新"}}, "新", "F", 0},
        {{{"exportFolder", "G"}}, "原", "G", 0},
        {{{"sortOrder", 4}}, "原", "F", 4},
        {{{"name", "新"}, {"exportFolder", "G"}}, "新", "G", 0},
        {{{"name", "新"}, {"sortOrder", 4}}, "新", "F", 4},
        {{{"exportFolder", ""}, {"sortOrder", -3}}, "原", "", -3},
        {{{"name", "新"}, {"exportFolder", "G"}, {"sortOrder", 4}}, "新", "G", 4},
        // null is absent: the export folder never goes back to null.
        {{{"name", nullptr}, {"exportFolder", nullptr}, {"sortOrder", nullptr}}, "原", "F", 0},
        // Keeping its own name is no duplicate.
        {{{"name", "原"}, {"sortOrder", 2}}, "原", "F", 2},
    };
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t other = create(t, project, "其他", "O")["id"];
    // A bystander row in the same project, with values that no case uses. The check after the loop
    // compares it whole, which would catch an update reaching beyond its id.
    t.ok("update_discipline", {{"id", other}, {"sortOrder", 50}});
    for (const auto& c : cases) {
        std::int64_t id = create(t, project, "原", "F")["id"];
        // With the bystander at 50 the new row is created at 51, so it must be set back to 0 to
        // match the start state of the table.
        t.ok("update_discipline", {{"id", id}, {"sortOrder", 0}});
        json args = c.args;
        args["id"] = id;
        EXPECT_TRUE(t.ok("update_discipline", args).is_null()) << c.args;
        json row = discipline_row(t, project, id);
        EXPECT_EQ(row["name"], c.name) << c.args;
        EXPECT_EQ(row["export_folder"], c.export_folder) << c.args;
        EXPECT_EQ(row["sort_order"], c.sort_order) << c.args;
        EXPECT_EQ(row["project_id"], project);
        // Frees the name "原"; otherwise the create of the next case would be refused as a
        // duplicate.
        t.ok("delete_discipline", {{"id", id}});
    }
    EXPECT_EQ(discipline_row(t, project, other),
              json({{"id", other}, {"project_id", project}, {"name", "其他"}, {"export_folder", "O"}, {"sort_order", 50}}));
}

TEST(Disciplines, RenameToAnotherDisciplinesNameChangesNothing) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t other_project = new_project(t, "q");
    create(t, project, "电气");
    json d = create(t, project, "暖通", "F");
    std::int64_t id = d["id"];
    EXPECT_EQ(t.err("update_discipline", {{"id", id}, {"name", "电气"}, {"exportFolder", "G"}, {"sortOrder", 9}}),
              "专业 '电气' 已存在");
    // Comparing with the whole create reply shows that the update is all or nothing: the folder
    // "G" and the order 9 sent along with the refused name were not stored either.
    EXPECT_EQ(discipline_row(t, project, id), d);
    // A name used only in another project is free.
    create(t, other_project, "给排水");
    t.ok("update_discipline", {{"id", id}, {"name", "给排水"}});
    EXPECT_EQ(discipline_row(t, project, id)["name"], "给排水");
}

TEST(Disciplines, UpdateOfAnUnknownId) {
    TestApp t;
    // Without a name, an unknown id is silently accepted and answers null, even when other fields
    // are sent. Sending a name turns the same id into an error, because no record is found to
    // read.
    EXPECT_TRUE(t.ok("update_discipline", {{"id", 404}}).is_null());
    EXPECT_TRUE(t.ok("update_discipline", {{"id", 404}, {"sortOrder", 3}, {"exportFolder", "x"}}).is_null());
    EXPECT_EQ(t.err("update_discipline", {{"id", 404}, {"name", "x"}}), std::string("获取专业失败: ") + kNoRows);
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM disciplines"), 0);
}

TEST(Disciplines, ListIsBySortOrderAndEmptyForAProjectWithout) {
    TestApp t;
    std::int64_t project = new_project(t);
    EXPECT_EQ(t.ok("list_disciplines", {{"projectId", project}}), json::array());
    // A project that does not exist lists as empty, just like one without disciplines; it is not
    // an error.
    EXPECT_EQ(t.ok("list_disciplines", {{"projectId", 999}}), json::array());
    std::int64_t a = create(t, project, "a")["id"];
    create(t, project, "b");
    std::int64_t c = create(t, project, "c")["id"];
    t.ok("update_discipline", {{"id", a}, {"sortOrder", 10}});
    t.ok("update_discipline", {{"id", c}, {"sortOrder", -1}});
    // The orders are now c -1, b 1 and a 10, the reverse of the creation order, so listing by id
    // would fail here.
    EXPECT_EQ(names_in_order(t, project), (std::vector<std::string>{"c", "b", "a"}));
    // Equal sort orders are accepted.
    t.ok("update_discipline", {{"id", c}, {"sortOrder", 10}});
    // "a" and "c" now share 10. Only the front is checked, which leaves the order between equal
    // values open.
    EXPECT_EQ(names_in_order(t, project).front(), "b");
}

TEST(Disciplines, DeleteTakesItsPackagesAndSubdisciplinesAndUnlinksClassifications) {
    TestApp t;
    TempDir files;
    // The tree supplies linked rows under two disciplines, so the test can tell what goes with
    // disc_a from what has to survive it.
    ProjectTree p = build_tree(t, files.path(), "a");
    EXPECT_TRUE(t.ok("delete_discipline", {{"id", p.disc_a}}).is_null());

    // The deletion has to reach down to the items of the package, not just the package itself.
    for (const auto& [table, id] : std::vector<std::pair<std::string, std::int64_t>>{{"disciplines", p.disc_a},
                                                                                     {"subdisciplines", p.sub_a1},
                                                                                     {"packages", p.pkg_a},
                                                                                     {"package_items", p.item_doc1},
                                                                                     {"package_items", p.item_sec1},
                                                                                     {"package_items", p.item_sec3}})
        EXPECT_FALSE(row_exists(t, table, id)) << table << " " << id;
    // The other discipline's branch stays whole. The documents and sections stay too, including
    // doc1, sec1 and sec3, whose package items were just deleted.
    for (const auto& [table, id] : std::vector<std::pair<std::string, std::int64_t>>{{"projects", p.project},
                                                                                     {"disciplines", p.disc_b},
                                                                                     {"subdisciplines", p.sub_b1},
                                                                                     {"packages", p.pkg_b},
                                                                                     {"package_items", p.item_doc2},
                                                                                     {"package_items", p.item_sec2},
                                                                                     {"source_documents", p.doc1},
                                                                                     {"source_documents", p.doc2},
                                                                                     {"sections", p.sec1},
                                                                                     {"sections", p.sec2},
                                                                                     {"sections", p.sec3}})
        EXPECT_TRUE(row_exists(t, table, id)) << table << " " << id;

    // Documents and chapters keep their level and status; the references go.
    json doc;
    for (const auto& d : t.ok("list_documents", {{"projectId", p.project}}))
        if (d["id"] == p.doc1) doc = d;
    // If doc1 were missing from the list, doc would still be null and this comparison would fail.
    // The two is_null checks below could not notice that on their own.
    EXPECT_EQ(doc["classification_level"], "subdiscipline");
    EXPECT_EQ(doc["classification_status"], "manual_confirmed");
    EXPECT_TRUE(doc["discipline_id"].is_null());
    EXPECT_TRUE(doc["subdiscipline_id"].is_null());
    // Reads the section straight from the table. The second column is 1 when the reference is
    // NULL, and i64(1) fetches it by its zero-based index.
    auto sec = t.pool().fetch_one("SELECT classification_level, discipline_id IS NULL FROM sections WHERE id = ?", {p.sec3});
    EXPECT_EQ(sec.get<std::string>("classification_level"), "discipline");
    EXPECT_EQ(sec.i64(1), 1);
}

TEST(Disciplines, DeleteOfAnUnknownIdAnswersNull) {
    TestApp t;
    std::int64_t project = new_project(t);
    json d = create(t, project, "a");
    EXPECT_TRUE(t.ok("delete_discipline", {{"id", 31337}}).is_null());
    // The existing row must still be listed exactly as it was created.
    EXPECT_EQ(t.ok("list_disciplines", {{"projectId", project}}), json::array({d}));
}

// An export folder of "." or ".." would make the package folder the base
// folder of the export or the folder above it: every command that stores a
// discipline's export folder refuses it, stores nothing, and keeps names
// that merely hold dots.
TEST(Disciplines, ExportFolderOfOnlyDotsIsRefusedByEveryCommandThatStoresOne) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t d = t.ok("create_discipline", {{"projectId", project}, {"name", "电气"}, {"exportFolder", "E"}})["id"];
    std::int64_t tpl = t.ok("create_template", {{"name", "T"}})["id"];
    std::int64_t td = t.ok("add_template_discipline", {{"templateId", tpl}, {"name", "电气"}, {"exportFolder", "E"}})["id"];
    // The last two show that surrounding blanks, the wide U+3000 space included, do not get dots
    // past the check. The messages repeat the folder as it was sent, blanks included.
    for (std::string folder : {".", "..", " . ", "..\u3000"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(t.err("create_discipline", {{"projectId", project}, {"name", "新"}, {"exportFolder", folder}}),
                  "专业导出文件夹名称无效: " + folder);
        EXPECT_EQ(t.err("update_discipline", {{"id", d}, {"exportFolder", folder}}), "专业导出文件夹名称无效: " + folder);
        EXPECT_EQ(t.err("add_template_discipline", {{"templateId", tpl}, {"name", "新"}, {"exportFolder", folder}}),
                  "模板专业导出文件夹名称无效: " + folder);
        EXPECT_EQ(t.err("update_template_discipline", {{"id", td}, {"name", "电气"}, {"exportFolder", folder}}),
                  "模板专业导出文件夹名称无效: " + folder);
    }
    // Each pair of counts works together: one row still has the old name and folder, and one row
    // is all there is. So none of the refused calls changed or added anything.
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM disciplines WHERE export_folder = 'E' AND name = '电气'"), 1);
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM disciplines"), 1);
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM template_disciplines WHERE export_folder = 'E' AND name = '电气'"), 1);
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM template_disciplines"), 1);
    // Three dots, a leading dot, an inner dot and the empty string are all accepted.
    // update_discipline answers null, while the template command answers with the row, so only
    // there can the stored folder be read from the reply.
    for (std::string folder : {"...", ".hidden", "a.b", ""}) {
        EXPECT_TRUE(t.ok("update_discipline", {{"id", d}, {"exportFolder", folder}}).is_null()) << folder;
        EXPECT_EQ(
            t.ok("update_template_discipline", {{"id", td}, {"name", "电气"}, {"exportFolder", folder}})["export_folder"],
            folder);
    }
}
