/*
 * Drives the project commands from create to delete, then checks how command arguments are
 * decoded. Each test makes its own TestApp, whose database starts without projects, so row counts
 * and list sizes can be exact. Calls go through the app's commands, while direct SQL prepares
 * state or looks at what was really stored. Stamps are written to the whole second, so a test that
 * watches updated_at first backdates the row and then runs the command. Error texts are compared
 * whole where they are fixed, and by their start where the tail depends on the value.
 */
#include "project_tree.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>

using qs::json;
using qs::ojson;
using namespace qs::test;

namespace {

// Tail of the error for a write that breaks a foreign key; the command puts its own prefix in
// front. 787 is SQLite's extended result code for that violation.
constexpr const char* kFkError = "关联的记录不存在或仍被引用（外键约束，数据库错误码 787）";
// Tail of the error when a row that must be read back does not exist; it too follows a prefix
// naming the step that failed.
constexpr const char* kNoRows = "未找到要读取的记录";

// Writes the row by SQL with a NULL description and returns its id, ready to be passed as
// templateId.
std::int64_t insert_template(TestApp& t, const char* name) {
    return sql_insert(t, "INSERT INTO templates (name, description, created_at) VALUES (?, NULL, '2025-01-01T00:00:00Z')",
                      {name});
}

// Puts a project's stamps in the past so that a later change is visible.
void age_project(TestApp& t, std::int64_t id, const char* stamp) {
    t.pool().execute("UPDATE projects SET created_at = ?, updated_at = ? WHERE id = ?", {stamp, stamp, id});
}

// Finds the project by scanning the list_projects reply, so it shows the row as a caller would see
// it. An id that is not listed gives a JSON null; indexing that gives null again, so a test needs
// at least one non-null field to prove the row was found.
json project_row(TestApp& t, std::int64_t id) {
    for (const auto& p : t.ok("list_projects"))
        if (p["id"] == id) return p;
    return nullptr;
}

}  // namespace

TEST(Projects, CreateRepliesWithTheNewRowInFieldOrder) {
    TestApp t;
    // ordered_reply is used instead of t.ok because the order of the keys is itself under test.
    ojson p = ordered_reply(t, "create_project", {{"name", "数据中心一期"}, {"description", "说明"}});
    EXPECT_EQ(keys_of(p),
              (std::vector<std::string>{"id", "name", "description", "created_at", "updated_at", "template_id"}));
    EXPECT_EQ(p["name"], "数据中心一期");
    EXPECT_EQ(p["description"], "说明");
    EXPECT_TRUE(is_timestamp(p["created_at"].get<std::string>())) << p["created_at"];
    EXPECT_EQ(p["created_at"], p["updated_at"]);
    EXPECT_TRUE(p["template_id"].is_null());
    // MAX(id) is the new row because this is the only project in the database.
    EXPECT_EQ(p["id"].get<std::int64_t>(), sql_scalar(t, "SELECT MAX(id) FROM projects"));
    // The round trip through text turns the ordered value into a plain json so the two can be
    // compared. They match only because the description is not empty; an empty one is answered as
    // null here but listed as an empty text.
    EXPECT_EQ(json::parse(p.dump()), project_row(t, p["id"].get<std::int64_t>()));
}

TEST(Projects, AbsentNullOrEmptyDescriptionIsStoredAsEmptyTextAndAnsweredAsNull) {
    TestApp t;
    std::vector<json> cases = {
        {{"name", "a"}}, {{"name", "b"}, {"description", nullptr}}, {{"name", "c"}, {"description", ""}}};
    for (const auto& args : cases) {
        json p = t.ok("create_project", args);
        EXPECT_TRUE(p["description"].is_null()) << args;
        // In SQL a NULL is not equal to '', so a count of 1 proves that the empty text was stored
        // and not NULL.
        EXPECT_EQ(
            sql_scalar(t, "SELECT COUNT(*) FROM projects WHERE id = ? AND description = ''", {p["id"].get<std::int64_t>()}),
            1)
            << args;
        EXPECT_EQ(project_row(t, p["id"].get<std::int64_t>())["description"], "") << args;
    }
}

TEST(Projects, NamesMayRepeatAndBeEmpty) {
    TestApp t;
    json a = t.ok("create_project", {{"name", "同名"}});
    json b = t.ok("create_project", {{"name", "同名"}});
    json c = t.ok("create_project", {{"name", ""}});
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(c["name"], "");
    EXPECT_EQ(t.ok("list_projects").size(), 3u);
}

TEST(Projects, TemplateBindingOnCreate) {
    TestApp t;
    std::int64_t tpl = insert_template(t, "模板");
    EXPECT_EQ(t.ok("create_project", {{"name", "p"}, {"templateId", tpl}})["template_id"], tpl);
    // Only one template exists, so tpl + 100 names none and the foreign key refuses the insert.
    // The count after it stays at 1, which shows that no half-made project remains.
    EXPECT_EQ(t.err("create_project", {{"name", "q"}, {"templateId", tpl + 100}}), std::string("创建项目失败: ") + kFkError);
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM projects"), 1);
}

TEST(Projects, UpdateReplacesAllFieldsAndRefreshesUpdatedAt) {
    TestApp t;
    std::int64_t tpl = insert_template(t, "模板");
    json p = t.ok("create_project", {{"name", "旧"}, {"description", "旧说明"}, {"templateId", tpl}});
    std::int64_t id = p["id"];
    // Without this, an update within the same second as the create would leave an equal stamp and
    // the greater-than check below would fail.
    age_project(t, id, "2000-01-01T00:00:00Z");

    json u = t.ok("update_project", {{"id", id}, {"name", "新"}, {"description", "新说明"}, {"templateId", tpl}});
    EXPECT_EQ(u["name"], "新");
    EXPECT_EQ(u["description"], "新说明");
    EXPECT_EQ(u["template_id"], tpl);
    EXPECT_EQ(u["created_at"], "2000-01-01T00:00:00Z");
    EXPECT_TRUE(is_timestamp(u["updated_at"].get<std::string>()));
    // Comparing as text is enough: the stamps have fixed width and run from year down to second,
    // so text order is time order.
    EXPECT_GT(u["updated_at"].get<std::string>(), "2000-01-01T00:00:00Z");

    // Without description and templateId: the description becomes the empty
    // text and the template is unbound.
    json v = t.ok("update_project", {{"id", id}, {"name", "新"}});
    EXPECT_EQ(v["description"], "");
    EXPECT_TRUE(v["template_id"].is_null());
    EXPECT_EQ(project_row(t, id), v);
}

TEST(Projects, UpdateOfAnUnknownIdChangesNothingAndFailsOnTheReadBack) {
    TestApp t;
    t.ok("create_project", {{"name", "p"}});
    json before = t.ok("list_projects");
    // Updating no row is not an error in itself; the failure comes from reading the row back, so
    // both update commands answer with this same text.
    const std::string expected = std::string("读取更新后的项目失败: ") + kNoRows;
    EXPECT_EQ(t.err("update_project", {{"id", 999}, {"name", "x"}}), expected);
    EXPECT_EQ(t.err("update_project_template", {{"id", 999}, {"templateId", nullptr}}), expected);
    EXPECT_EQ(t.ok("list_projects"), before);
}

TEST(Projects, UpdateTemplateBindsAndUnbindsLeavingNameAndDescription) {
    TestApp t;
    std::int64_t tpl = insert_template(t, "模板");
    json p = t.ok("create_project", {{"name", "p"}, {"description", "d"}});
    std::int64_t id = p["id"];
    age_project(t, id, "2000-01-01T00:00:00Z");

    json bound = t.ok("update_project_template", {{"id", id}, {"templateId", tpl}});
    EXPECT_EQ(bound["template_id"], tpl);
    EXPECT_EQ(bound["name"], "p");
    EXPECT_EQ(bound["description"], "d");
    EXPECT_EQ(bound["created_at"], "2000-01-01T00:00:00Z");
    EXPECT_GT(bound["updated_at"].get<std::string>(), "2000-01-01T00:00:00Z");

    // Binding has just refreshed the stamp, so it is set back again to make the change from
    // unbinding visible on its own.
    age_project(t, id, "2000-01-01T00:00:00Z");
    json unbound = t.ok("update_project_template", {{"id", id}, {"templateId", nullptr}});
    EXPECT_TRUE(unbound["template_id"].is_null());
    EXPECT_GT(unbound["updated_at"].get<std::string>(), "2000-01-01T00:00:00Z");

    EXPECT_EQ(t.err("update_project_template", {{"id", id}, {"templateId", tpl + 100}}),
              std::string("更新项目模板失败: ") + kFkError);
}

TEST(Projects, DeletingTheBoundTemplateUnbindsWithoutTouchingUpdatedAt) {
    TestApp t;
    std::int64_t tpl = insert_template(t, "模板");
    std::int64_t id = t.ok("create_project", {{"name", "p"}, {"templateId", tpl}})["id"];
    age_project(t, id, "2000-01-01T00:00:00Z");
    // The template is deleted by SQL and no project command runs, so the unbinding comes from the
    // database itself, and updated_at keeps its old value.
    t.pool().execute("DELETE FROM templates WHERE id = ?", {tpl});
    json p = project_row(t, id);
    EXPECT_TRUE(p["template_id"].is_null());
    // Also proves that the project was found, since the null check above would pass for a missing
    // row as well.
    EXPECT_EQ(p["updated_at"], "2000-01-01T00:00:00Z");
}

TEST(Projects, ListIsMostRecentlyChangedFirst) {
    TestApp t;
    EXPECT_EQ(t.ok("list_projects"), json::array());
    std::int64_t oldest = t.ok("create_project", {{"name", "oldest"}})["id"];
    std::int64_t middle = t.ok("create_project", {{"name", "middle"}})["id"];
    std::int64_t newest = t.ok("create_project", {{"name", "newest"}})["id"];
    // Distinct years give a definite order; three projects created within one second would have
    // equal stamps.
    age_project(t, oldest, "2001-01-01T00:00:00Z");
    age_project(t, middle, "2002-01-01T00:00:00Z");
    age_project(t, newest, "2003-01-01T00:00:00Z");
    auto ids = [&] {
        std::vector<std::int64_t> out;
        for (const auto& p : t.ok("list_projects")) out.push_back(p["id"]);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{newest, middle, oldest}));
    // The update sets the stamp to the present, later than 2003, so the project moves from last to
    // first though its name is unchanged.
    t.ok("update_project", {{"id", oldest}, {"name", "oldest"}});
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{oldest, newest, middle}));
}

TEST(Projects, DeleteRemovesEverythingThatHangsOnTheProjectAndNothingElse) {
    TestApp t;
    TempDir files;
    // Both trees share one directory and one database; the tags keep the file names apart, as in
    // a-1.pdf and b-1.pdf.
    ProjectTree gone = build_tree(t, files.path(), "a");
    ProjectTree kept = build_tree(t, files.path(), "b");

    EXPECT_TRUE(t.ok("delete_project", {{"id", gone.project}}).is_null());

    // rows() lists 17 rows per tree, from the project down to its package items, so a table the
    // delete forgets shows up by name and id.
    for (const auto& [table, id] : gone.rows()) EXPECT_FALSE(row_exists(t, table, id)) << table << " " << id;
    for (const auto& [table, id] : kept.rows()) EXPECT_TRUE(row_exists(t, table, id)) << table << " " << id;
    // The user's files stay where they are.
    EXPECT_TRUE(std::filesystem::exists(gone.file1));
    EXPECT_TRUE(std::filesystem::exists(gone.file2));
    // The other project's classification is intact.
    EXPECT_EQ(sql_scalar(t, "SELECT discipline_id FROM source_documents WHERE id = ?", {kept.doc1}), kept.disc_a);
}

// The answer is the same null as for a real delete, so a caller cannot tell from it whether a
// project was removed.
TEST(Projects, DeleteOfAnUnknownIdAnswersNull) {
    TestApp t;
    t.ok("create_project", {{"name", "p"}});
    json before = t.ok("list_projects");
    EXPECT_TRUE(t.ok("delete_project", {{"id", 12345}}).is_null());
    EXPECT_EQ(t.ok("list_projects"), before);
}

// How arguments are decoded, shown through this area's commands.
TEST(ArgumentDecoding, MissingRequiredKey) {
    TestApp t;
    EXPECT_EQ(t.err("create_project", json::object()),
              "invalid args `name` for command `create_project`: command create_project missing required key name");
    // Every argument except pageCount is given, so the error must name that key.
    EXPECT_EQ(t.err("import_pdf",
                    {{"projectId", 1}, {"filePath", "/a.pdf"}, {"fileName", "a.pdf"}, {"fileSize", 1}, {"md5", "x"}}),
              "invalid args `pageCount` for command `import_pdf`: command import_pdf missing required key pageCount");
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM projects"), 0);
}

TEST(ArgumentDecoding, IntegersMustBeJsonIntegersInTheSigned64BitRange) {
    TestApp t;
    std::int64_t project = t.ok("create_project", {{"name", "p"}})["id"];
    // Accepted: delete_project answers null for any id that names nothing.
    for (json id : {json(5), json(0), json(-1), json(INT64_MAX), json(INT64_MIN)})
        EXPECT_TRUE(t.ok("delete_project", {{"id", id}}).is_null()) << id;

    // 5.0 and 1e3 are whole numbers but JSON floats, and are refused rather than converted.
    // 9223372036854775808 is one above INT64_MAX, and 18446744073709551615 is the largest unsigned
    // 64-bit value.
    std::vector<json> refused = {json(5.0),
                                 json(1e3),
                                 json("5"),
                                 json(true),
                                 json::parse("9223372036854775808"),
                                 json::parse("18446744073709551615"),
                                 json::array({5}),
                                 json(nullptr)};
    for (const auto& v : refused) {
        // rfind with position 0 can match only at the start, so a result of 0 means the error
        // begins with the prefix. The rest is left open because it varies with the refused value.
        EXPECT_EQ(t.err("delete_project", {{"id", v}}).rfind(arg_error_prefix("id", "delete_project"), 0), 0u) << v;
        // Optional integers follow the same rule (null aside).
        if (!v.is_null()) {
            std::string e = t.err("update_discipline", {{"id", 1}, {"sortOrder", v}});
            EXPECT_EQ(e.rfind(arg_error_prefix("sortOrder", "update_discipline"), 0), 0u) << v << ": " << e;
        }
        std::string e = t.err("list_disciplines", {{"projectId", v}});
        EXPECT_EQ(e.rfind(arg_error_prefix("projectId", "list_disciplines"), 0), 0u) << v << ": " << e;
    }
    // Nothing ran: the project is still there.
    EXPECT_TRUE(project_row(t, project).is_object());
}

TEST(ArgumentDecoding, TextsAndOptionalValues) {
    TestApp t;
    // null is refused here because name is required; for an optional argument it counts as absent.
    for (json v : {json(5), json(true), json(nullptr), json::array({"a"})}) {
        std::string e = t.err("create_project", {{"name", v}});
        EXPECT_EQ(e.rfind(arg_error_prefix("name", "create_project"), 0), 0u) << v << ": " << e;
    }
    std::string e = t.err("create_project", {{"name", "p"}, {"templateId", "1"}});
    EXPECT_EQ(e.rfind(arg_error_prefix("templateId", "create_project"), 0), 0u) << e;
    e = t.err("create_project", {{"name", "p"}, {"description", 7}});
    EXPECT_EQ(e.rfind(arg_error_prefix("description", "create_project"), 0), 0u) << e;
    // The refused calls, including those with a valid name and one bad optional value, created
    // nothing.
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM projects"), 0);

    // null counts as absent; keys that name no argument are ignored.
    json p = t.ok("create_project", {{"name", "p"}, {"templateId", nullptr}, {"somethingElse", 1}});
    EXPECT_TRUE(p["template_id"].is_null());
}

TEST(ArgumentDecoding, ArgumentsAreDecodedBeforeThePoolIsLookedUp) {
    TestApp t;
    // Taken before the pools are cleared, so that the same pool can be put back at the end.
    qs::sql::Pool saved = t.pool();
    {
        // The block releases the lock before any command runs; a command needing the same lock
        // would otherwise wait forever.
        std::unique_lock g(t.app().sql.lock);
        t.app().sql.pools.clear();
    }
    // These three calls carry well-formed arguments, so they get past decoding and fail on the
    // missing pool.
    EXPECT_EQ(t.err("list_projects"), "数据库未加载");
    EXPECT_EQ(t.err("create_discipline", {{"projectId", 1}, {"name", "x"}}), "数据库未加载");
    EXPECT_EQ(
        t.err(
            "import_pdf",
            {{"projectId", 1}, {"filePath", "/a.pdf"}, {"fileName", "a"}, {"pageCount", 1}, {"fileSize", 1}, {"md5", "m"}}),
        "数据库未加载");
    // With no pool loaded the argument error still wins, which shows that decoding comes first.
    EXPECT_EQ(t.err("delete_project", {{"id", 5.0}}).rfind(arg_error_prefix("id", "delete_project"), 0), 0u);
    // The path rule comes before the pool too; the file check needs no pool.
    EXPECT_EQ(t.err("relink_document", {{"id", 1}, {"newFilePath", "/a/../b.pdf"}}), "路径无效: 不允许包含'..'");
    EXPECT_EQ(t.ok("check_file_exists", {{"filePath", t.home().string()}}), true);
    {
        std::unique_lock g(t.app().sql.lock);
        // The list call below succeeds only if commands find the pool under this key, and its
        // empty result shows that the failed calls stored no project.
        t.app().sql.pools.emplace("sqlite:quillstone.db", saved);
    }
    EXPECT_EQ(t.ok("list_projects"), json::array());
}
