/*
 * Checks how document records are imported, listed, relinked, retyped, deleted and looked up by
 * digest, and how paths are tested for existence, by sending named commands with JSON arguments to
 * a TestApp. Each test builds its own TestApp, so rows and ids do not carry over, and most create
 * a project first because an import needs one. A command's reply is then compared with what
 * list_documents returns afterwards, which holds the reply and the stored row to the same values.
 * Direct SQL counts rows across projects, sets import times and names the commands would choose
 * themselves, and asks for a query plan.
 */
#include "project_tree.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>

using qs::json;
using qs::ojson;
using namespace qs::test;

namespace {

// Compared whole, and expected from single and batch import, relink and both existence checks
// alike, so a change of wording in one command fails here.
constexpr const char* kInvalidPath = "路径无效: 不允许包含'..'";
// The default digest of import_args: two imports that pass no digest of their own are duplicates
// of each other, which the duplicate tests rely on.
constexpr const char* kMd5 = "d41d8cd98f00b204e9800998ecf8427e";

std::int64_t new_project(TestApp& t, const char* name = "p") { return t.ok("create_project", {{"name", name}})["id"]; }

// Builds a complete, valid argument object for import_pdf. Tests then overwrite or erase a single
// key, so a failure can be put down to that key.
json import_args(std::int64_t project, const std::string& path, const std::string& md5 = kMd5) {
    return {{"projectId", project}, {"filePath", path}, {"fileName", "招标文件.pdf"},
            {"pageCount", 12},      {"fileSize", 3456}, {"md5", md5}};
}

json documents(TestApp& t, std::int64_t project) { return t.ok("list_documents", {{"projectId", project}}); }

// Finds the row by scanning the project's list, as the tests read it back through the same command
// a client would use. An id that is not listed gives JSON null, so a comparison with an expected
// row fails instead of throwing.
json document_row(TestApp& t, std::int64_t project, std::int64_t id) {
    for (const auto& d : documents(t, project))
        if (d["id"] == id) return d;
    return nullptr;
}

}  // namespace

TEST(Documents, ImportRepliesWithTheDefaultsAndMatchesTheStoredRow) {
    TestApp t;
    std::int64_t project = new_project(t);
    // Read as ordered JSON because the next check compares the sequence of keys as well as their
    // names; plain json sorts its keys and would hide a change of order.
    ojson d = ordered_reply(t, "import_pdf", import_args(project, "/data/标书/招标文件.pdf"));
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"id", "project_id", "file_path", "file_name", "page_count", "file_size",
                                                    "md5", "imported_at", "document_type", "classification_level",
                                                    "discipline_id", "subdiscipline_id", "classification_status",
                                                    "classification_source", "matched_rule_id"}));
    EXPECT_EQ(d["project_id"], project);
    EXPECT_EQ(d["file_path"], "/data/标书/招标文件.pdf");
    EXPECT_EQ(d["file_name"], "招标文件.pdf");
    EXPECT_EQ(d["page_count"], 12);
    EXPECT_EQ(d["file_size"], 3456);
    EXPECT_EQ(d["md5"], kMd5);
    EXPECT_TRUE(is_timestamp(d["imported_at"].get<std::string>()));
    EXPECT_EQ(d["document_type"], "unassigned");
    EXPECT_EQ(d["classification_level"], "unclassified");
    EXPECT_EQ(d["classification_status"], "unclassified");
    EXPECT_EQ(d["classification_source"], "auto");
    EXPECT_TRUE(d["discipline_id"].is_null());
    EXPECT_TRUE(d["subdiscipline_id"].is_null());
    EXPECT_TRUE(d["matched_rule_id"].is_null());
    // Dumping and parsing again turns the ordered reply into plain json, which can be compared
    // with the list. Key order is dropped here, having been checked above.
    EXPECT_EQ(json::array({json::parse(d.dump())}), documents(t, project));
}

// Import sets no lower bound and demands no text: an empty path, name and digest, zero pages and a
// size of -1 are all accepted, and the row read back must equal the reply.
TEST(Documents, ValuesAreStoredAsSent) {
    TestApp t;
    std::int64_t project = new_project(t);
    json args = {{"projectId", project}, {"filePath", ""}, {"fileName", ""},
                 {"pageCount", 0},       {"fileSize", -1}, {"md5", ""}};
    json d = t.ok("import_pdf", args);
    EXPECT_EQ(d["file_path"], "");
    EXPECT_EQ(d["file_size"], -1);
    EXPECT_EQ(document_row(t, project, d["id"].get<std::int64_t>()), d);
}

// Neither the path nor the digest is unique within a project. With two matching rows the lookup
// must answer the earlier import, even if both were recorded in the same second.
TEST(Documents, ImportingTwiceKeepsBothAndTheDigestFindsTheFirst) {
    TestApp t;
    std::int64_t project = new_project(t);
    json first = t.ok("import_pdf", import_args(project, "/data/a.pdf"));
    json second = t.ok("import_pdf", import_args(project, "/data/a.pdf"));
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_EQ(documents(t, project).size(), 2u);
    EXPECT_EQ(t.ok("check_duplicate_md5", {{"projectId", project}, {"md5", kMd5}}), first);
}

TEST(Documents, DuplicateDigestIsExactAndPerProject) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t other = new_project(t, "q");
    t.ok("import_pdf", import_args(other, "/data/a.pdf"));
    std::string upper = "D41D8CD98F00B204E9800998ECF8427E";
    // At this point only the other project holds the digest, so null shows that the lookup stays
    // within the project it was asked about.
    EXPECT_TRUE(t.ok("check_duplicate_md5", {{"projectId", project}, {"md5", kMd5}}).is_null());
    t.ok("import_pdf", import_args(project, "/data/a.pdf"));
    // The project now has a document with the lower-case digest, so null here and for the trailing
    // space comes from the exact comparison and not from an empty project.
    EXPECT_TRUE(t.ok("check_duplicate_md5", {{"projectId", project}, {"md5", upper}}).is_null());
    EXPECT_TRUE(t.ok("check_duplicate_md5", {{"projectId", project}, {"md5", std::string(kMd5) + " "}}).is_null());
    EXPECT_EQ(t.ok("check_duplicate_md5", {{"projectId", project}, {"md5", kMd5}})["project_id"], project);
}

// No project exists in this fresh database, so the insert breaks the foreign key. The code in the
// text is SQLite's extended one: 19 for a constraint plus 3 * 256 for the foreign key kind gives
// 787.
TEST(Documents, ImportIntoAnUnknownProjectStoresNothing) {
    TestApp t;
    EXPECT_EQ(t.err("import_pdf", import_args(42, "/data/a.pdf")),
              "导入PDF失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM source_documents"), 0);
}

// A batch is stored in the order sent, each reply as import_pdf's would be;
// a batch with one bad element stores none of it.
TEST(Documents, BatchImportStoresAllInOrderOrNothing) {
    TestApp t;
    std::int64_t project = new_project(t);
    // A batch element has the fields of a single import except projectId, which the batch carries
    // once beside the array. The 0 passed here is erased again before use.
    auto element = [](const std::string& path, const std::string& md5) {
        json a = import_args(0, path, md5);
        a.erase("projectId");
        return a;
    };
    // The paths are deliberately out of alphabetical order (b, a, c), so a reply or list sorted by
    // path would fail the check below.
    json batch = json::array({element("/data/b.pdf", "1"), element("/data/a.pdf", "2"), element("/data/c.pdf", "3")});
    json reply = t.ok("import_pdfs", {{"projectId", project}, {"documents", batch}});
    EXPECT_EQ(reply, documents(t, project));
    std::vector<std::string> paths;
    for (const auto& d : reply) paths.push_back(d["file_path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/data/b.pdf", "/data/a.pdf", "/data/c.pdf"}));
    // Imported alone with the same name, page count and size as the batch elements, to compare the
    // fields that should not differ. Id, path, digest and import time are left out because they
    // differ by nature. This is also the fourth stored row.
    json single = t.ok("import_pdf", import_args(project, "/data/d.pdf"));
    for (const char* key : {"project_id", "file_name", "page_count", "file_size", "document_type", "classification_level",
                            "classification_status", "classification_source"})
        EXPECT_EQ(reply[0][key], single[key]) << key;
    // An empty batch is a success with an empty reply, and it adds nothing to the four rows
    // counted below.
    EXPECT_EQ(t.ok("import_pdfs", {{"projectId", project}, {"documents", json::array()}}), json::array());

    struct Case {
        const char* what;
        json args;
        std::string text;
    };
    json missing = element("/data/e.pdf", "5");
    missing.erase("md5");
    // In the last two cases a valid element comes before the bad one, so a batch that stored
    // elements as it went would leave a row behind. The missing field is reported with a
    // zero-based position: the second element is "element 1".
    const Case cases[] = {
        {"an unknown project",
         {{"projectId", 42}, {"documents", json::array({element("/data/e.pdf", "5")})}},
         "导入PDF失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）"},
        {"'..' in the last path",
         {{"projectId", project}, {"documents", json::array({element("/data/e.pdf", "5"), element("/data/../f.pdf", "6")})}},
         kInvalidPath},
        {"an element without its digest",
         {{"projectId", project}, {"documents", json::array({element("/data/e.pdf", "5"), missing})}},
         "invalid args `documents` for command `import_pdfs`: element 1: missing field `md5`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("import_pdfs", c.args), c.text) << c.what;
        // Three rows from the first batch plus the single import make 4, and the count must stay
        // there after every refused batch.
        EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM source_documents"), 4) << c.what;
    }
}

// Asked with the file's path, the duplicate check answers the document at
// that path before an earlier copy elsewhere.
TEST(Documents, DuplicateCheckWithAPathPrefersTheDocumentThere) {
    TestApp t;
    std::int64_t project = new_project(t);
    // Imported first, so this is the row a lookup by digest alone returns. The answer for
    // "/data/a.pdf" can then differ from it only because of the path.
    json elsewhere = t.ok("import_pdf", import_args(project, "/data/copy/a.pdf"));
    json here = t.ok("import_pdf", import_args(project, "/data/a.pdf"));
    auto check = [&](const char* path) {
        json args = {{"projectId", project}, {"md5", kMd5}};
        // Without a path the key is left out altogether, so the last check covers an absent
        // argument and not one sent as null.
        if (path) args["filePath"] = path;
        return t.ok("check_duplicate_md5", args)["id"];
    };
    EXPECT_EQ(check("/data/a.pdf"), here["id"]);
    EXPECT_EQ(check("/data/copy/a.pdf"), elsewhere["id"]);
    // A path that no document has is not an error and does not empty the answer: the lookup falls
    // back to the earliest document with that digest.
    EXPECT_EQ(check("/data/other.pdf"), elsewhere["id"]);
    EXPECT_EQ(check(nullptr), elsewhere["id"]);
}

TEST(Documents, ListIsInImportOrderAndEmptyWithoutDocuments) {
    TestApp t;
    std::int64_t project = new_project(t);
    EXPECT_EQ(documents(t, project), json::array());
    // A project id that does not exist lists as empty, the same as a project without documents,
    // and raises no error.
    EXPECT_EQ(documents(t, 999), json::array());
    std::int64_t a = t.ok("import_pdf", import_args(project, "/a.pdf"))["id"];
    std::int64_t b = t.ok("import_pdf", import_args(project, "/b.pdf"))["id"];
    std::int64_t c = t.ok("import_pdf", import_args(project, "/c.pdf"))["id"];
    // Import sets imported_at itself, and imports made in quick succession may share a second, so
    // the times are written straight into the table.
    auto stamp = [&](std::int64_t id, const char* at) {
        t.pool().execute("UPDATE source_documents SET imported_at = ? WHERE id = ?", {at, id});
    };
    // The times run against the ids: c was recorded last but is stamped one second before
    // midnight, ahead of a and b. Ordering by id would give a, b, c, while ordering by time gives
    // c, a, b.
    stamp(a, "2025-03-02T00:00:00Z");
    stamp(b, "2025-03-03T00:00:00Z");
    stamp(c, "2025-03-01T23:59:59Z");
    std::vector<std::int64_t> ids;
    for (const auto& d : documents(t, project)) ids.push_back(d["id"]);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{c, a, b}));
}

// The list is read through the index in import order, with no sort of the
// project's rows: documents recorded in the same second (one import) keep the
// order they were recorded in, in both forms of the list, and another
// project's rows recorded between them stay out.
TEST(Documents, ListOrderComesFromTheIndexAndKeepsRecordingOrderWithinASecond) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t other = new_project(t, "q");
    std::vector<std::int64_t> ids;
    // Imports alternate between the two projects, so the rows of the listed project are not
    // adjacent in the table.
    for (int i = 0; i < 6; ++i) {
        ids.push_back(t.ok("import_pdf", import_args(project, "/d" + std::to_string(i) + ".pdf"))["id"]);
        t.ok("import_pdf", import_args(other, "/o" + std::to_string(i) + ".pdf"));
    }
    // Documents 0, 2 and 4 get the later day and 1, 3 and 5 the earlier one. The expected order is
    // therefore 1, 3, 5 and then 0, 2, 4: by time first, and by recording order among equal times.
    const char* stamps[] = {"2025-03-02T00:00:00Z", "2025-03-01T00:00:00Z", "2025-03-02T00:00:00Z",
                            "2025-03-01T00:00:00Z", "2025-03-02T00:00:00Z", "2025-03-01T00:00:00Z"};
    for (int i = 0; i < 6; ++i)
        t.pool().execute("UPDATE source_documents SET imported_at = ? WHERE id = ?", {stamps[i], ids[i]});
    const std::vector<std::int64_t> want = {ids[1], ids[3], ids[5], ids[0], ids[2], ids[4]};
    std::vector<std::int64_t> listed;
    for (const auto& d : documents(t, project)) listed.push_back(d["id"]);
    EXPECT_EQ(listed, want);
    // This form of the list replies by column: "id" holds an array with one entry per document,
    // where list_documents gives one object per document.
    listed = t.ok("list_document_rows", {{"projectId", project}})["id"].get<std::vector<std::int64_t>>();
    EXPECT_EQ(listed, want);
    // The plan is asked for the statement spelled out here. Its detail text must name the index,
    // and must not mention "TEMP B-TREE", which is how SQLite reports a separate sort for ORDER
    // BY.
    std::string plan;
    for (auto& r : t.pool().fetch_all(
             "EXPLAIN QUERY PLAN SELECT * FROM source_documents WHERE project_id = ? ORDER BY imported_at", {project}))
        plan += r.get<std::string>("detail") + "\n";
    EXPECT_NE(plan.find("idx_source_docs_project_imported"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// With only an id and a path given, size, digest and page count keep their old values. The file
// name stays as well, although the new path ends in another name.
TEST(Documents, RelinkWithoutTheNewFileFactsChangesOnlyThePath) {
    TestApp t;
    std::int64_t project = new_project(t);
    json d = t.ok("import_pdf", import_args(project, "/old/a.pdf"));
    std::int64_t id = d["id"];
    EXPECT_TRUE(t.ok("relink_document", {{"id", id}, {"newFilePath", "/new/other.pdf"}}).is_null());
    json expected = d;
    expected["file_path"] = "/new/other.pdf";
    EXPECT_EQ(document_row(t, project, id), expected);

    // An id without a row is accepted silently: the reply is null as for a success, and the list
    // is unchanged.
    EXPECT_TRUE(t.ok("relink_document", {{"id", id + 1}, {"newFilePath", "/x.pdf"}}).is_null());
    EXPECT_EQ(documents(t, project), json::array({expected}));
}

// A relink to a file of other content stores that file's facts; a file that
// is already another document of the project (its path) is refused and
// nothing changes, while a copy of a duplicate's content is relinked.
TEST(Documents, RelinkStoresTheNewFileFactsAndRefusesAnotherDocumentOfTheProject) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t other_project = new_project(t, "q");
    // The three documents get different digests, so that a match by path and a match by content
    // can be told apart in the cases below.
    json moved = t.ok("import_pdf", import_args(project, "/old/a.pdf", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    json ten = t.ok("import_pdf", import_args(project, "/docs/十.pdf", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
    // import_args gives every document the same file name, so this row gets one of its own. The
    // refusal below must name the document that is in the way.
    t.pool().execute("UPDATE source_documents SET file_name = '十.pdf' WHERE id = ?", {ten["id"].get<std::int64_t>()});
    t.ok("import_pdf", import_args(other_project, "/elsewhere/c.pdf", "cccccccccccccccccccccccccccccccc"));
    std::int64_t id = moved["id"];
    // Sends all the new file's facts together, for the same document each time. Size 99 and page
    // count 3 differ from the imported 3456 and 12, so a stored change can be seen.
    auto relink = [&](const std::string& path, const std::string& md5) {
        return json{{"id", id}, {"newFilePath", path}, {"fileSize", 99}, {"md5", md5}, {"pageCount", 3}};
    };
    struct Refusal {
        std::string path, md5;
    };
    // The occupied path is tried with a digest no document has and with the digest of the document
    // there. Both are refused, so the path decides and the content does not matter.
    for (const auto& r : std::vector<Refusal>{{"/docs/十.pdf", "dddddddddddddddddddddddddddddddd"},
                                              {"/docs/十.pdf", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}}) {
        EXPECT_EQ(t.err("relink_document", relink(r.path, r.md5)), "该文件已是本项目的文档: 十.pdf") << r.path;
        EXPECT_EQ(document_row(t, project, id), moved) << r.path;
    }
    // Another project's document is no obstacle, nor the document's own digest.
    EXPECT_TRUE(t.ok("relink_document", relink("/elsewhere/c.pdf", "cccccccccccccccccccccccccccccccc")).is_null());
    // Path, size, digest and page count are the four fields that change. Everything else, file
    // name and import time included, must stay as imported.
    json expected = moved;
    expected["file_path"] = "/elsewhere/c.pdf";
    expected["file_size"] = 99;
    expected["md5"] = "cccccccccccccccccccccccccccccccc";
    expected["page_count"] = 3;
    EXPECT_EQ(document_row(t, project, id), expected);
    // The digest is the one the document already has by now, so this is a plain move: only the
    // path differs from the previous relink.
    EXPECT_TRUE(t.ok("relink_document", relink("/new/a.pdf", "cccccccccccccccccccccccccccccccc")).is_null());
    EXPECT_EQ(document_row(t, project, id)["file_path"], "/new/a.pdf");
    // The same content as another document, at a path of its own.
    EXPECT_TRUE(t.ok("relink_document", relink("/copy/十.pdf", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")).is_null());
    // Two documents of the project now share this digest, which is allowed as long as their paths
    // differ.
    EXPECT_EQ(document_row(t, project, id)["md5"], "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
}

// The type is free text with no list of permitted values. Even an empty string is kept as sent,
// and "unassigned", the value an import starts with, can be set again.
TEST(Documents, UpdateTypeStoresAnyText) {
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t id = t.ok("import_pdf", import_args(project, "/a.pdf"))["id"];
    for (const char* type : {"技术标", "", "unassigned"}) {
        EXPECT_TRUE(t.ok("update_document_type", {{"id", id}, {"documentType", type}}).is_null());
        EXPECT_EQ(document_row(t, project, id)["document_type"], type);
    }
    json before = documents(t, project);
    // As with a relink, an id without a row gives a null reply and changes nothing.
    EXPECT_TRUE(t.ok("update_document_type", {{"id", id + 1}, {"documentType", "x"}}).is_null());
    EXPECT_EQ(documents(t, project), before);
}

TEST(Documents, DeleteTakesItsChaptersAndEveryPackageItemThatNamesThem) {
    TestApp t;
    TempDir files;
    ProjectTree p = build_tree(t, files.path(), "a");
    EXPECT_TRUE(t.ok("delete_document", {{"id", p.doc1}}).is_null());

    // doc1 with sec1 and sec2; the document item, the chapter item recording
    // doc1, and the chapter item of sec2 that records no document.
    for (const auto& [table, id] : std::vector<std::pair<std::string, std::int64_t>>{{"source_documents", p.doc1},
                                                                                     {"sections", p.sec1},
                                                                                     {"sections", p.sec2},
                                                                                     {"package_items", p.item_doc1},
                                                                                     {"package_items", p.item_sec1},
                                                                                     {"package_items", p.item_sec2}})
        EXPECT_FALSE(row_exists(t, table, id)) << table << " " << id;
    // The rest of the tree must survive: the project, its disciplines, the other document, and
    // both packages with the items that do not depend on the deleted one. A cascade that reaches
    // too far fails here.
    for (const auto& [table, id] : std::vector<std::pair<std::string, std::int64_t>>{{"projects", p.project},
                                                                                     {"disciplines", p.disc_a},
                                                                                     {"disciplines", p.disc_b},
                                                                                     {"subdisciplines", p.sub_a1},
                                                                                     {"source_documents", p.doc2},
                                                                                     {"sections", p.sec3},
                                                                                     {"packages", p.pkg_a},
                                                                                     {"packages", p.pkg_b},
                                                                                     {"package_items", p.item_sec3},
                                                                                     {"package_items", p.item_doc2}})
        EXPECT_TRUE(row_exists(t, table, id)) << table << " " << id;
    // Deletion concerns database rows; the file on disk stays where it is.
    EXPECT_TRUE(std::filesystem::exists(p.file1));

    std::int64_t rows = sql_scalar(t, "SELECT COUNT(*) FROM source_documents");
    // Deleting the same id again succeeds with null and removes nothing, so a repeated request
    // does no harm to other rows.
    EXPECT_TRUE(t.ok("delete_document", {{"id", p.doc1}}).is_null());
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM source_documents"), rows);
}

// A path is refused when one of its components is exactly "..": two dots
// inside a file or folder name are an ordinary name.
TEST(Documents, PathRuleThroughEveryCommandThatTakesAPath) {
    struct Case {
        std::string path;
        bool refused;
    };
    // Slash and backslash both separate components on every platform, also when mixed, as in
    // "C:/标书\\..". Three dots, "..x" and "x.." are ordinary names, and an empty path passes the
    // rule as well.
    std::vector<Case> cases = {
        {"..", true},
        {"../a.pdf", true},
        {"/data/../etc/a.pdf", true},
        {"C:\\标书\\..\\a.pdf", true},
        {"C:/标书\\..", true},
        {"/data/x/..", true},
        {"..\\a.pdf", true},
        {"/data/附录..pdf", false},
        {"/data/a..b.pdf", false},
        {"C:\\标书\\report..final.pdf", false},
        {"/data/.../a.pdf", false},
        {"/data/..x/a.pdf", false},
        {"/data/x../a.pdf", false},
        {"./a.pdf", false},
        {"\\\\server\\share\\a.pdf", false},
        {"", false},
    };
    TestApp t;
    std::int64_t project = new_project(t);
    std::int64_t doc = t.ok("import_pdf", import_args(project, "/start.pdf"))["id"];
    for (const auto& c : cases) {
        // Counted afresh for each case, because every accepted path adds a row and the total keeps
        // growing.
        std::int64_t before = sql_scalar(t, "SELECT COUNT(*) FROM source_documents");
        // The relink first: once imported, the path is another document's.
        auto relinked = t.call("relink_document", {{"id", doc}, {"newFilePath", c.path}});
        // An accepted path is imported while the relinked document already has it. Import permits
        // that, as paths need not be unique for it, whereas a relink in the opposite order would
        // be refused.
        auto imported = t.call("import_pdf", import_args(project, c.path));
        auto checked = t.call("check_file_exists", {{"filePath", c.path}});
        if (c.refused) {
            EXPECT_FALSE(imported.ok) << c.path;
            EXPECT_EQ(imported.err, kInvalidPath) << c.path;
            EXPECT_EQ(relinked.err, kInvalidPath) << c.path;
            EXPECT_EQ(checked.err, kInvalidPath) << c.path;
            EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM source_documents"), before) << c.path;
            // The refused relink must leave the old path in place. This holds for every case
            // because accepted ones are moved back to "/start.pdf" at the end of their pass.
            EXPECT_EQ(document_row(t, project, doc)["file_path"], "/start.pdf") << c.path;
        } else {
            EXPECT_TRUE(imported.ok) << c.path << ": " << imported.err;
            EXPECT_EQ(imported.value["file_path"], c.path);
            EXPECT_TRUE(relinked.ok) << c.path << ": " << relinked.err;
            EXPECT_EQ(document_row(t, project, doc)["file_path"], c.path) << c.path;
            EXPECT_TRUE(checked.ok) << c.path << ": " << checked.err;
            // An accepted path gives a plain false and no error when nothing is there. This
            // assumes that none of the accepted paths exists on the machine running the test.
            EXPECT_EQ(checked.value, false) << c.path;
            // Restores the starting path, both for the comparison in later refused cases and to
            // free the document from the path just tried.
            t.ok("relink_document", {{"id", doc}, {"newFilePath", "/start.pdf"}});
        }
    }
    // fileName is not a path and is not tested.
    json args = import_args(project, "/a.pdf");
    args["fileName"] = "..";
    EXPECT_EQ(t.ok("import_pdf", args)["file_name"], "..");
}

TEST(Documents, CheckFileExists) {
    TestApp t;
    TempDir dir;
    // The name contains two dots but is not a ".." component, so the path rule must let it through
    // to the real lookup.
    auto file = dir.path() / "附录..pdf";
    std::ofstream(file) << "x";
    // Links are followed: one to the existing file counts as existing, while the dangling one does
    // not, although the link itself is there.
    std::filesystem::create_symlink(file, dir.path() / "link.pdf");
    std::filesystem::create_symlink(dir.path() / "missing.pdf", dir.path() / "dangling.pdf");
    struct Case {
        std::string path;
        bool exists;
    };
    // Directories count as existing, with or without a trailing slash, and a path below a regular
    // file is false without an error. The explicit lengths keep the NUL in the string: 5 covers
    // the NUL and ".bak", where a plain literal would end at once and append nothing.
    std::vector<Case> cases = {
        {file.string(), true},
        {dir.path().string(), true},
        {dir.path().string() + "/", true},
        {(dir.path() / "link.pdf").string(), true},
        {(dir.path() / "dangling.pdf").string(), false},
        {(dir.path() / "missing.pdf").string(), false},
        {(dir.path() / "附录..pdf" / "x").string(), false},
        {"", false},
        // Cut at the NUL, this would name the existing file.
        {file.string() + std::string("\0.bak", 5), false},
        {dir.path().string() + std::string("\0", 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(t.ok("check_file_exists", {{"filePath", c.path}}), c.exists) << c.path;
    // A number is refused as a path and not converted. Only the start of the message is compared,
    // so the detail after the prefix may vary.
    std::string e = t.err("check_file_exists", {{"filePath", 1}});
    EXPECT_EQ(e.rfind(arg_error_prefix("filePath", "check_file_exists"), 0), 0u) << e;

    // The batched check answers the same, in the order asked.
    json paths = json::array(), want = json::array();
    for (const auto& c : cases) {
        paths.push_back(c.path);
        want.push_back(c.exists);
    }
    EXPECT_EQ(t.ok("check_files_exist", {{"filePaths", paths}}), want);
    EXPECT_EQ(t.ok("check_files_exist", {{"filePaths", json::array()}}), json::array());
    // One forbidden path refuses the whole request, even with an existing file ahead of it. The
    // braces make a JSON array, since nlohmann builds an object only when every element is itself
    // a pair led by a string.
    EXPECT_EQ(t.err("check_files_exist", {{"filePaths", {file.string(), "/a/../b"}}}), kInvalidPath);
    // The argument must be an array, and an array of strings throughout: a bare string fails, and
    // so does a number after a valid first path.
    for (const json& bad : {json(file.string()), json::array({file.string(), 1})}) {
        e = t.err("check_files_exist", {{"filePaths", bad}});
        EXPECT_EQ(e.rfind(arg_error_prefix("filePaths", "check_files_exist"), 0), 0u) << e;
    }
}

TEST(Documents, IntegerArgumentsAreStrict) {
    TestApp t;
    std::int64_t project = new_project(t);
    for (const char* key : {"projectId", "pageCount", "fileSize"}) {
        // None of these is converted: 5.0 is refused although it is whole, and 9223372036854775808
        // is one above the largest signed 64-bit value, so accepting it would mean wrapping or
        // rounding.
        for (json v : {json(5.0), json("5"), json(true), json::parse("9223372036854775808"), json(nullptr)}) {
            json args = import_args(project, "/a.pdf");
            args[key] = v;
            std::string e = t.err("import_pdf", args);
            EXPECT_EQ(e.rfind(arg_error_prefix(key, "import_pdf"), 0), 0u) << key << " " << v << ": " << e;
        }
    }
    // Three keys with five values each make fifteen refused imports, and none of them may leave a
    // row.
    EXPECT_EQ(sql_scalar(t, "SELECT COUNT(*) FROM source_documents"), 0);
    json args = import_args(project, "/a.pdf");
    // The two ends of the signed 64-bit range are valid and must come back exactly. A detour
    // through a double would lose INT64_MAX, which a double cannot represent.
    args["pageCount"] = INT64_MAX;
    args["fileSize"] = INT64_MIN;
    json d = t.ok("import_pdf", args);
    EXPECT_EQ(document_row(t, project, d["id"].get<std::int64_t>())["page_count"], INT64_MAX);
    EXPECT_EQ(document_row(t, project, d["id"].get<std::int64_t>())["file_size"], INT64_MIN);
}
