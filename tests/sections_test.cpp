// Chapters kept one at a time, and chapter drafts saved as a set.
#include "classification_fixture.hpp"
#include "support.hpp"

#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

using qs::json;
using qs::test::DocSpec;
using qs::test::Fixture;
using qs::test::SectionSpec;
using qs::test::TestApp;

namespace {

// "name:start-end" for each chapter of a reply, in order.
std::vector<std::string> ranges(const json& sections) {
    // The result keeps the order of the reply, so one comparison with a list checks names, pages
    // and order together: chapter A on pages 1 to 5 becomes "A:1-5". get throws on a page that is
    // not a number, so a malformed reply fails the test.
    std::vector<std::string> out;
    for (const auto& s : sections) {
        out.push_back(s["name"].get<std::string>() + ":" + std::to_string(s["start_page"].get<std::int64_t>()) + "-" +
                      std::to_string(s["end_page"].get<std::int64_t>()));
    }
    return out;
}

// Arguments use camelCase keys while replies use snake_case, so a draft cannot be passed to
// ranges().
json draft(const std::string& name, std::int64_t start, std::int64_t end, const std::string& type = "unassigned") {
    return {{"name", name}, {"startPage", start}, {"endPage", end}, {"sectionType", type}};
}

// The fields of a draft plus the document that owns the chapter. The arguments of update_section
// differ from these in one key, which a test below makes use of.
json create_args(std::int64_t doc, const std::string& name, std::int64_t start, std::int64_t end,
                 const std::string& type = "unassigned") {
    return {{"sourceDocumentId", doc}, {"name", name}, {"startPage", start}, {"endPage", end}, {"sectionType", type}};
}

// Two documents in one project let a test show that a rule stops at the document's border. doc is
// created before other_doc, and the test of the listing order relies on that.
struct SectionsTest : ::testing::Test {
    TestApp t;
    Fixture f{t.pool()};
    std::int64_t project = f.project();
    std::int64_t doc = f.document(project, {.file_name = "a.pdf", .page_count = 20});
    std::int64_t other_doc = f.document(project, {.file_name = "b.pdf", .page_count = 20});

    json chapters(std::int64_t d) { return t.ok("list_sections_by_document", {{"sourceDocumentId", d}}); }
};

}  // namespace

TEST_F(SectionsTest, CreateAnswersTheNewChapterAsListed) {
    json created = t.ok("create_section", create_args(doc, "第一章", 1, 4, "project_level"));
    // The id is the one value that cannot be known beforehand, so it is taken from the reply.
    // Comparing whole objects also catches a missing or an additional key.
    json expected = {{"id", created["id"]},
                     {"source_document_id", doc},
                     {"name", "第一章"},
                     {"start_page", 1},
                     {"end_page", 4},
                     {"section_type", "project_level"},
                     {"classification_level", "unclassified"},
                     {"discipline_id", nullptr},
                     {"subdiscipline_id", nullptr},
                     {"classification_status", "unclassified"},
                     {"classification_source", "manual"}};
    EXPECT_EQ(created, expected);
    // The reply of the creation and the row of the listing must agree in shape as well as in
    // values.
    EXPECT_EQ(created, chapters(doc)[0]);
}

TEST_F(SectionsTest, OverlapIsRefusedOnASharedPageAndOnlyWithinTheDocument) {
    // Both ends of a range count as occupied. 5-8 meets 1-5 on page 5 and is refused, 2-3 lies
    // inside it, and 6-8 merely borders on it and is stored. The message quotes the requested
    // range, not the one in the way.
    t.ok("create_section", create_args(doc, "A", 1, 5));
    EXPECT_EQ(t.err("create_section", create_args(doc, "B", 5, 8)), "第 5-8 页已被其他章节占用");
    EXPECT_EQ(t.err("create_section", create_args(doc, "B", 2, 3)), "第 2-3 页已被其他章节占用");
    t.ok("create_section", create_args(other_doc, "B", 5, 8));
    t.ok("create_section", create_args(doc, "C", 6, 8));
    EXPECT_EQ(ranges(chapters(doc)), (std::vector<std::string>{"A:1-5", "C:6-8"}));
}

TEST_F(SectionsTest, PageRangeBelowOneOrReversedIsRefusedByCreateAndUpdate) {
    json kept = t.ok("create_section", create_args(doc, "A", 1, 2));
    // Two ranges start below page 1 and one runs backwards. Create and update must give the same
    // text for each.
    struct Case {
        std::int64_t start, end;
        const char* text;
    } cases[] = {{0, 3, "章节页码无效: 0-3"}, {9, 3, "章节页码无效: 9-3"}, {-2, 4, "章节页码无效: -2-4"}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("create_section", create_args(other_doc, "x", c.start, c.end)), c.text);
        // update_section takes an id where create_section takes the document, so the arguments are
        // built with a placeholder document 0 and then rewritten.
        json upd = create_args(0, "x", c.start, c.end);
        upd.erase("sourceDocumentId");
        upd["id"] = kept["id"];
        EXPECT_EQ(t.err("update_section", upd), c.text);
    }
    // Neither command may leave a trace: no chapter in other_doc, and the existing one still at
    // 1-2.
    EXPECT_EQ(chapters(other_doc), json::array());
    EXPECT_EQ(ranges(chapters(doc)), (std::vector<std::string>{"A:1-2"}));
    // A one-page chapter is a valid range.
    t.ok("create_section", create_args(other_doc, "one", 7, 7));
}

TEST_F(SectionsTest, DatabaseRefusalsCarryTheStepText) {
    // The range is valid and a document that does not exist has no chapters to overlap, so it is
    // the insert that fails, on the foreign key.
    std::string fk = t.err("create_section", create_args(987654, "A", 1, 2));
    EXPECT_EQ(fk, "创建章节失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
    // The CHECK constraint tells upper from lower case. Here the database rejects the type,
    // whereas saving drafts answers a bad type with a text of its own.
    std::string check = t.err("create_section", create_args(doc, "A", 1, 2, "Unassigned"));
    // rfind from position 0 tests for a prefix; whatever follows it in the message is left open
    // and printed on failure.
    EXPECT_EQ(check.rfind("创建章节失败: 数据不符合检查规则（CHECK 约束，数据库错误码 275）", 0), 0u) << check;

    // Asks for the same pages as the refused creation, so success here also shows that no row was
    // left from it.
    json s = t.ok("create_section", create_args(doc, "A", 1, 2));
    std::string upd = t.err("update_section",
                            {{"id", s["id"]}, {"name", "A"}, {"startPage", 1}, {"endPage", 2}, {"sectionType", "bogus"}});
    EXPECT_EQ(upd.rfind("更新章节失败: 数据不符合检查规则（CHECK 约束，数据库错误码 275）", 0), 0u) << upd;
}

TEST_F(SectionsTest, UpdateMovesAcrossItsOwnPagesAndKeepsItsClassification) {
    json a = t.ok("create_section", create_args(doc, "A", 1, 5));
    t.ok("create_section", create_args(doc, "B", 8, 10));
    // Written straight into the table because the arguments of create and update carry no
    // classification. The update has to leave these columns alone.
    f.exec("UPDATE sections SET classification_level = 'project', classification_status = 'manual_confirmed' WHERE id = ?",
           {a["id"].get<std::int64_t>()});
    // Uses call instead of ok or err, so one helper serves the accepted and the refused updates.
    auto update = [&](std::int64_t start, std::int64_t end) {
        return t.call(
            "update_section",
            {{"id", a["id"]}, {"name", "A2"}, {"startPage", start}, {"endPage", end}, {"sectionType", "discipline_shared"}});
    };
    EXPECT_EQ(update(1, 5).value, nullptr);
    // 3-7 overlaps the 1-5 that this very chapter has stored. The overlap count has to leave out
    // the row being updated, or a chapter could not be shifted by less than its own length.
    EXPECT_TRUE(update(3, 7).ok);
    // Page 8 belongs to B. The listing below must still show 3-7, the range of the last accepted
    // update.
    auto refused = update(3, 8);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.err, "第 3-8 页已被其他章节占用");
    json listed = chapters(doc);
    EXPECT_EQ(ranges(listed), (std::vector<std::string>{"A2:3-7", "B:8-10"}));
    EXPECT_EQ(listed[0]["section_type"], "discipline_shared");
    EXPECT_EQ(listed[0]["classification_level"], "project");
    EXPECT_EQ(listed[0]["classification_status"], "manual_confirmed");

    // No such chapter: nothing counted, nothing updated, null.
    EXPECT_EQ(t.ok("update_section",
                   {{"id", 999999}, {"name", "x"}, {"startPage", 1}, {"endPage", 2}, {"sectionType", "unassigned"}}),
              nullptr);
}

TEST_F(SectionsTest, DeleteTakesThePackageItemsOfTheChapterAlong) {
    auto disc = f.discipline(project, "电气");
    json a = t.ok("create_section", create_args(doc, "A", 1, 5));
    json b = t.ok("create_section", create_args(doc, "B", 6, 9));
    // One package with an item for each of the two chapters, so the deletion has to single out the
    // right item.
    auto pkg = f.package(project, disc);
    f.section_item(pkg, a["id"].get<std::int64_t>(), doc);
    f.section_item(pkg, b["id"].get<std::int64_t>(), doc);

    EXPECT_EQ(t.ok("delete_section", {{"id", a["id"]}}), nullptr);
    EXPECT_EQ(ranges(chapters(doc)), (std::vector<std::string>{"B:6-9"}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM package_items WHERE section_id = ?", {a["id"].get<std::int64_t>()}), 0);
    // The item that remains is the one of chapter B.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM package_items"), 1);
    // Deleting an id that does not exist answers null just as a real deletion does, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(t.ok("delete_section", {{"id", 999999}}), nullptr);
}

TEST_F(SectionsTest, ListsOrderByDocumentThenStartPage) {
    // No chapters means an empty array, not null, for a project as well as for a document.
    auto empty_project = f.project("空");
    EXPECT_EQ(t.ok("list_sections_by_project", {{"projectId", empty_project}}), json::array());
    EXPECT_EQ(chapters(doc), json::array());

    // This document is created last, while its chapter is the first one stored. Expecting it at
    // the end shows that the order is not that in which the chapters were inserted.
    auto later = f.document(project, {.file_name = "c.pdf", .imported_at = "2020-01-01T00:00:00Z"});
    f.section(later, {"L1", 1, 1});
    f.section(other_doc, {"O5", 5, 6});
    f.section(doc, {"D3", 3, 4});
    f.section(other_doc, {"O1", 1, 2});
    f.section(doc, {"D1", 1, 2});
    // A chapter of another project, which the listing by project has to leave out.
    auto foreign = f.document(f.project("别的"), {.file_name = "z.pdf"});
    f.section(foreign, {"Z", 1, 1});

    EXPECT_EQ(ranges(t.ok("list_sections_by_project", {{"projectId", project}})),
              (std::vector<std::string>{"D1:1-2", "D3:3-4", "O1:1-2", "O5:5-6", "L1:1-1"}));
    EXPECT_EQ(ranges(chapters(doc)), (std::vector<std::string>{"D1:1-2", "D3:3-4"}));
}

// Many pairs of overlapping creations at once: the count and the insert run
// under one write lock, so exactly one of each pair is stored.
TEST_F(SectionsTest, ConcurrentOverlappingCreationsStoreOne) {
    constexpr int kDocs = 24;
    std::vector<std::int64_t> docs;
    // A document for each pair keeps the pairs out of each other's way and gives a race 24 chances
    // to show.
    for (int i = 0; i < kDocs; ++i) docs.push_back(f.document(project, {.file_name = "p" + std::to_string(i) + ".pdf"}));

    std::vector<std::future<qs::shell::Reply>> replies;
    std::vector<std::shared_ptr<std::promise<qs::shell::Reply>>> promises;
    for (int i = 0; i < kDocs; ++i) {
        for (int k = 0; k < 2; ++k) {
            // The promise has to outlive this loop pass, since the reply may arrive later. Sharing
            // it with the lambda takes care of that and keeps the lambda copyable, which a
            // captured promise would not.
            auto p = std::make_shared<std::promise<qs::shell::Reply>>();
            replies.push_back(p->get_future());
            qs::shell::Invocation inv;
            inv.name = "create_section";
            // The first of a pair asks for 1-5, the second for 2-6. They share pages 2 to 5, so
            // whichever is stored first shuts out the other.
            inv.args = create_args(docs[i], "c" + std::to_string(k), 1 + k, 5 + k);
            inv.reply = [p](qs::shell::Reply r) { p->set_value(std::move(r)); };
            qs::shell::dispatch(t.app(), std::move(inv));
        }
    }
    int refused = 0;
    // Waiting starts after all 48 requests have been dispatched; waiting inside the loop above
    // would run them one after another and take away the race.
    for (auto& r : replies) {
        auto reply = r.get();
        if (!reply.ok) {
            // Timing decides which of the two loses, so either text is right. A different failure,
            // such as a locked database, is not accepted.
            EXPECT_TRUE(reply.body == "第 1-5 页已被其他章节占用" || reply.body == "第 2-6 页已被其他章节占用")
                << reply.body;
            ++refused;
        }
    }
    // 24 refusals together with one stored chapter in each document rule out that both of a pair
    // succeed or that both are refused.
    EXPECT_EQ(refused, kDocs);
    for (auto d : docs) EXPECT_EQ(chapters(d).size(), 1u);
}

// ------------------------------------------------------------ drafts

namespace {
// The drafts are passed on as any JSON value, which lets the decoding test send things that are
// not arrays.
json save_args(std::int64_t doc, bool replace, json drafts) {
    return {{"sourceDocumentId", doc}, {"replaceExisting", replace}, {"drafts", std::move(drafts)}};
}
}  // namespace

TEST_F(SectionsTest, DraftValidationAnswersTheFirstFailureInPageOrder) {
    // With no pages at all, even page 1 lies outside the document.
    auto empty_doc = f.document(project, {.file_name = "zero.pdf", .page_count = 0});
    auto doc10 = f.document(project, {.file_name = "ten.pdf", .page_count = 10});
    // The row with document 999999 and no drafts shows that the document is looked up before the
    // list is tested for being empty. Drafts are then taken by start page: of b 4-20 and a 2-1 the
    // answer concerns a, because 2 comes before 4, although b exceeds page 10. Likewise b 6-9, a
    // 2-7 and c 1-1 are walked as c, a, b, and the overlap is reported as 2-7 with 6-9.
    struct Case {
        std::int64_t document;
        json drafts;
        std::string text;
    } cases[] = {
        {doc10, json::array(), "至少需要一个章节草稿"},
        {999999, json::array(), "源文档不存在"},
        {doc10, {draft("   ", 1, 2)}, "章节名称不能为空"},
        {doc10, {draft("\u3000", 1, 2)}, "章节名称不能为空"},
        {doc10, {draft("a", 0, 3)}, "章节页码无效: 0-3"},
        {doc10, {draft("a", 5, 4)}, "章节页码无效: 5-4"},
        {doc10, {draft("a", 1, 11)}, "章节页码超出文档范围: 1-11"},
        {empty_doc, {draft("a", 1, 1)}, "章节页码超出文档范围: 1-1"},
        {doc10, {draft("a", 1, 2, "")}, "章节类型无效"},
        {doc10, {draft("a", 1, 2, "Project_level")}, "章节类型无效"},
        {doc10, {draft("a", 1, 5), draft("b", 5, 9)}, "章节草稿存在重叠: 1-5 与 5-9"},
        {doc10, {draft("b", 6, 9), draft("a", 2, 7), draft("c", 1, 1)}, "章节草稿存在重叠: 2-7 与 6-9"},
        // Each draft is checked fully, in page order, before any overlap test.
        {doc10, {draft("proper", 3, 2), draft(" ", 1, 1)}, "章节名称不能为空"},
        {doc10, {draft("a", 1, 5), draft("b", 5, 9, "x")}, "章节类型无效"},
        {doc10, {draft("b", 4, 20), draft("a", 2, 1)}, "章节页码无效: 2-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("save_section_drafts", save_args(c.document, true, c.drafts)), c.text) << c.drafts.dump();
    }
    // The calls above ask for replacement, yet none of them may store a chapter.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sections"), 0);
}

TEST_F(SectionsTest, DraftsAreSavedTrimmedInPageOrder) {
    // The drafts arrive in reverse page order, and one name has plain blanks in front and an
    // ideographic space, U+3000, behind; both kinds have to be trimmed.
    json reply = t.ok("save_section_drafts",
                      save_args(doc, false, {draft("  第二章\u3000", 6, 9, "discipline_specific"), draft("第一章", 1, 5)}));
    EXPECT_EQ(ranges(reply), (std::vector<std::string>{"第一章:1-5", "第二章:6-9"}));
    EXPECT_EQ(reply[1]["section_type"], "discipline_specific");
    EXPECT_EQ(reply[1]["classification_level"], "unclassified");
    EXPECT_EQ(reply[1]["classification_source"], "manual");
    // The reply equals a fresh listing, so a client can show it without asking again.
    EXPECT_EQ(reply, chapters(doc));
}

TEST_F(SectionsTest, AppendingRefusesAConflictWithAnExistingChapter) {
    f.section(doc, {"旧章", 4, 6});
    // Draft a would fit in front of the old chapter, but b shares page 6 with it, and then a is
    // not stored either. The message gives the range of the draft and the name of the stored
    // chapter.
    EXPECT_EQ(t.err("save_section_drafts", save_args(doc, false, {draft("a", 1, 3), draft("b", 6, 8)})),
              "章节页码与现有章节冲突: 6-8 / 旧章");
    EXPECT_EQ(ranges(chapters(doc)), (std::vector<std::string>{"旧章:4-6"}));

    // 1-3 and 7-8 border on 4-6 from both sides without touching it. The reply lists the whole
    // document, the old chapter included, not just what was added.
    json reply = t.ok("save_section_drafts", save_args(doc, false, {draft("b", 7, 8), draft("a", 1, 3)}));
    EXPECT_EQ(ranges(reply), (std::vector<std::string>{"a:1-3", "旧章:4-6", "b:7-8"}));
    // The same drafts again conflict with what the first call saved.
    EXPECT_EQ(t.err("save_section_drafts", save_args(doc, false, {draft("b", 7, 8), draft("a", 1, 3)})),
              "章节页码与现有章节冲突: 1-3 / a");
}

// Many appends at once of drafts that overlap one another's: the check
// against the stored chapters and the inserts run under one write lock, so
// the chapters stored never overlap, and every refused call names a chapter.
TEST_F(SectionsTest, ConcurrentAppendsNeverStoreOverlappingChapters) {
    // 60 pages cover the highest range used below: b starts at 30 + 6 * 3 = 48 at most, so its
    // draft ends on page 52. No call may fail for being out of range.
    auto big = f.document(project, {.file_name = "big.pdf", .page_count = 60});
    constexpr int kCalls = 48;
    std::vector<std::future<qs::shell::Reply>> replies;
    for (int i = 0; i < kCalls; ++i) {
        auto p = std::make_shared<std::promise<qs::shell::Reply>>();
        replies.push_back(p->get_future());
        // Two drafts per call, each shifted against the other calls' drafts.
        int a = 1 + (i % 9) * 2, b = 30 + (i % 7) * 3;
        // Call 0 asks for 1-4 and 30-34, call 1 for 3-6 and 33-37, so the two exclude each other.
        // Within one call the drafts never meet: the first ends on page 20 at the latest and the
        // second starts on page 30 or later.
        qs::shell::Invocation inv;
        inv.name = "save_section_drafts";
        inv.args = save_args(big, false,
                             {draft("a" + std::to_string(i), a, a + 3), draft("b" + std::to_string(i), b, b + 4)});
        inv.reply = [p](qs::shell::Reply r) { p->set_value(std::move(r)); };
        qs::shell::dispatch(t.app(), std::move(inv));
    }
    int saved = 0;
    for (auto& r : replies) {
        auto reply = r.get();
        if (reply.ok) {
            ++saved;
        } else {
            // A refusal has to be a conflict with a stored chapter; a busy or locked database
            // would fail the test here.
            EXPECT_EQ(reply.body.rfind("章节页码与现有章节冲突: ", 0), 0u) << reply.body;
        }
    }
    json stored = chapters(big);
    // How many calls succeed depends on timing, but the first to get the lock finds no chapters
    // and must be saved.
    EXPECT_GE(saved, 1);
    // A saved call contributes exactly two chapters, so one that stored half of its drafts, or a
    // refused one that left a draft behind, would upset the count.
    EXPECT_EQ(stored.size(), 2u * static_cast<std::size_t>(saved)) << stored.dump();
    // The listing is sorted by start page, so comparing neighbours is enough: if each chapter ends
    // before the next one starts, no two of them overlap.
    for (std::size_t k = 1; k < stored.size(); ++k) {
        EXPECT_LT(stored[k - 1]["end_page"].get<std::int64_t>(), stored[k]["start_page"].get<std::int64_t>())
            << stored.dump();
    }
}

TEST_F(SectionsTest, ReplacingDeletesTheOldChaptersAndTheirPackageItems) {
    auto disc = f.discipline(project, "电气");
    auto old1 = f.section(doc, {"旧一", 1, 5});
    auto old2 = f.section(doc, {"旧二", 6, 9});
    auto kept = f.section(other_doc, {"别的", 1, 5});
    auto pkg = f.package(project, disc);
    f.section_item(pkg, old1, doc);
    // An item for a chapter of the other document, which has to survive the replacement.
    f.section_item(pkg, kept, other_doc);

    // 3-7 cuts into both old chapters and would be refused as an append. It is accepted because
    // the old ones give way.
    json reply = t.ok("save_section_drafts", save_args(doc, true, {draft("新", 3, 7)}));
    ASSERT_EQ(ranges(reply), (std::vector<std::string>{"新:3-7"}));
    // The new chapter must get a row of its own and not take over an id that something might still
    // refer to.
    EXPECT_NE(reply[0]["id"], old1);
    EXPECT_NE(reply[0]["id"], old2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM package_items"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM package_items WHERE section_id = ?", {kept}), 1);
}

// A trigger makes the second insert fail after the deletes have run: the
// transaction gives everything back.
TEST_F(SectionsTest, AFailedInsertLeavesTheChaptersAsTheyWere) {
    auto disc = f.discipline(project, "电气");
    auto old1 = f.section(doc, {"旧一", 1, 5});
    f.section(doc, {"旧二", 6, 9});
    auto pkg = f.package(project, disc);
    f.section_item(pkg, old1, doc);
    // The snapshot includes the ids, so chapters that were deleted and then created again would
    // not pass as unchanged.
    json before = chapters(doc);
    // The condition counts the chapters of the same document. Once the deletes have emptied it,
    // the first insert sees 0 and passes, and the second sees 1 and is aborted. With the old
    // chapters still present, the first insert would already fail.
    f.exec(
        "CREATE TRIGGER fail_second_draft BEFORE INSERT ON sections "
        "WHEN (SELECT COUNT(*) FROM sections WHERE source_document_id = NEW.source_document_id) >= 1 "
        "BEGIN SELECT RAISE(ABORT, 'second insert refused'); END");

    EXPECT_EQ(t.err("save_section_drafts", save_args(doc, true, {draft("x", 1, 2), draft("y", 3, 4)})),
              "保存章节草稿失败: 操作被数据库规则拒绝（触发器，数据库错误码 1811）");
    EXPECT_EQ(chapters(doc), before);
    // The package item went away with its chapter and has to come back with it, so its removal
    // must belong to the same transaction.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM package_items WHERE section_id = ?", {old1}), 1);
}

TEST_F(SectionsTest, DraftsDecodeAsObjectsOrFourElementArrays) {
    // An array is read by position as name, start page, end page and type. An object is read by
    // key, and an unknown key such as "extra" is ignored.
    json reply = t.ok(
        "save_section_drafts",
        save_args(doc, false,
                  {json::array({"数组", 1, 2, "unassigned"}),
                   {{"name", "对象"}, {"startPage", 3}, {"endPage", 4}, {"sectionType", "unassigned"}, {"extra", true}}}));
    EXPECT_EQ(ranges(reply), (std::vector<std::string>{"数组:1-2", "对象:3-4"}));

    auto prefix = std::string("invalid args `drafts` for command `save_section_drafts`: ");
    // The braces around a draft make a list of one draft. Where several things are wrong, one is
    // reported: with both name and startPage missing it is name. 9223372036854775808 is 2^63, one
    // more than a signed 64-bit integer can hold, and so an invalid value and not an invalid type.
    struct Case {
        json drafts;
        std::string reason;
    } cases[] = {
        {{json::array({"a", 1, 2})}, "invalid length 3, expected struct SectionDraftInput with 4 elements"},
        {{json::array()}, "invalid length 0, expected struct SectionDraftInput with 4 elements"},
        {{json::array({"a", 1, 2, "unassigned", 5})}, "invalid length 5, expected fewer elements in array"},
        {{{{"name", "a"}, {"startPage", 1}, {"endPage", 2}}}, "missing field `sectionType`"},
        {{{{"endPage", 2}, {"sectionType", "unassigned"}}}, "missing field `name`"},
        // Keys are read in byte order: endPage before startPage.
        {{{{"name", "a"}, {"startPage", "1"}, {"endPage", 2.5}, {"sectionType", "unassigned"}}},
         "invalid type: floating point `2.5`, expected i64"},
        {{{{"name", nullptr}, {"startPage", 1}, {"endPage", 2}, {"sectionType", "unassigned"}}},
         "invalid type: null, expected a string"},
        {{{{"name", "a"}, {"startPage", 9223372036854775808ull}, {"endPage", 2}, {"sectionType", "unassigned"}}},
         "invalid value: integer `9223372036854775808`, expected i64"},
        {{json::array({1, 2, 3, 4})}, "invalid type: integer `1`, expected a string"},
        // The first failing draft in array order ends the decoding.
        {{draft("ok", 1, 2), "text", json::array({"a"})},
         "invalid type: string \"text\", expected struct SectionDraftInput"},
        {"drafts", "invalid type: string \"drafts\", expected a sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("save_section_drafts", save_args(doc, false, c.drafts)), prefix + c.reason) << c.drafts.dump();
    }
    // A long array of small integers arrives as a byte node: still integers.
    EXPECT_EQ(t.err("save_section_drafts", save_args(doc, false, json::binary(std::vector<std::uint8_t>(300, 7)))),
              prefix + "invalid type: integer `7`, expected struct SectionDraftInput");
    // A missing key is reported under the same prefix as a value that cannot be decoded.
    EXPECT_EQ(t.err("save_section_drafts", {{"sourceDocumentId", doc}, {"replaceExisting", false}}),
              prefix + "command save_section_drafts missing required key drafts");
    // After the failed calls the document still holds just the two chapters saved at the start.
    EXPECT_EQ(ranges(chapters(doc)), (std::vector<std::string>{"数组:1-2", "对象:3-4"}));
}

// Replacing a document's chapters deletes them one by one through the
// package items' foreign key; with an index on it the number of package
// items elsewhere in the database does not slow the save down.
TEST(SectionReplace, TakesNoLongerWithManyPackageItemsElsewhere) {
    constexpr int kChapters = 1500;
    // One measuring side with an app and a database fixture of its own. The two sides differ in
    // the number of package items, so the times can be compared directly.
    struct Side {
        TestApp t;
        Fixture f{t.pool()};
        std::int64_t project = f.project();
        std::int64_t doc = f.document(project, {.file_name = "big.pdf", .page_count = kChapters});
        explicit Side(int items) {
            // The recursive query counts i from 1 to 1500 and turns each i into a chapter on page
            // i alone, which fills the document without any overlap. The placeholders are bound in
            // textual order: first the limit, then the document.
            f.exec(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type) "
                "SELECT ?, 'c' || i, i, i, 'unassigned' FROM n",
                {std::int64_t{kChapters}, doc});
            // The empty side stops here, with the same chapters to replace but no package items.
            if (items == 0) return;
            auto disc = f.discipline(project, "电气");
            auto other = f.document(project, {.file_name = "other.pdf", .page_count = 2000});
            f.exec(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type) "
                "SELECT ?, 'o' || i, i, i, 'unassigned' FROM n",
                {other});
            // A package receives an item for each of the 2000 chapters of the other document, so
            // 20000 items make 10 packages. The division drops a remainder, so items should be a
            // multiple of 2000. None of them refers to a chapter of doc.
            for (int p = 0; p < items / 2000; ++p) {
                auto pkg = f.package(project, disc);
                f.exec(
                    "INSERT INTO package_items (package_id, item_type, section_id, source_document_id, sort_order) "
                    "SELECT ?, 'section', id, source_document_id, 0 FROM sections WHERE source_document_id = ?",
                    {pkg, other});
            }
        }
        // Leaves 1500 one-page chapters, as many as it found, so repeated runs have the same work
        // to do. The drafts are built before the clock starts, which keeps their cost out of the
        // result.
        double replace_ms() {
            json drafts = json::array();
            for (int i = 1; i <= kChapters; ++i) drafts.push_back(draft("n" + std::to_string(i), i, i));
            auto started = std::chrono::steady_clock::now();
            t.ok("save_section_drafts", save_args(doc, true, drafts));
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        }
    };
    Side crowded(20000), empty(0);
    // Guards the premise of the measurement: with fewer items stored, equal times would say
    // little.
    ASSERT_EQ(crowded.f.count("SELECT COUNT(*) FROM package_items"), 20000);
    // The best of five interleaved runs of each side: a loaded machine
    // only ever adds time to a run.
    double crowded_ms = 1e300, empty_ms = 1e300;
    for (int pair = 0; pair < 5; ++pair) {
        crowded_ms = std::min(crowded_ms, crowded.replace_ms());
        empty_ms = std::min(empty_ms, empty.replace_ms());
    }
#ifndef __SANITIZE_ADDRESS__
    // (Under the sanitizers every access is instrumented and the times say
    // nothing of the plan; the plans below are checked there too.)
    EXPECT_LT(crowded_ms / empty_ms, 2.0) << "crowded " << crowded_ms << " ms, empty " << empty_ms << " ms";
#endif
    // Five replacements must not have removed an item that belongs to the other document.
    EXPECT_EQ(crowded.f.count("SELECT COUNT(*) FROM package_items"), 20000);
    EXPECT_EQ(crowded.f.count("SELECT COUNT(*) FROM sections WHERE source_document_id = ?", {crowded.doc}), kChapters);

    // The plan of the command's own delete and of the one the cascade runs
    // for each deleted chapter.
    for (const char* sql : {"DELETE FROM package_items WHERE section_id IN (SELECT id FROM sections WHERE "
                            "source_document_id = ?)",
                            "DELETE FROM package_items WHERE section_id = ?"}) {
        std::string plan;
        // EXPLAIN QUERY PLAN describes the statement without running it, so nothing is deleted
        // here and the bound 1 merely fills the placeholder. A plan can have several rows, which
        // are joined before the search.
        for (auto& row : crowded.t.pool().fetch_all(std::string("EXPLAIN QUERY PLAN ") + sql, {std::int64_t{1}}))
            plan += row.get<std::string>("detail") + "\n";
        // Demands a lookup by section_id through this index, so renaming the index means changing
        // this text too.
        EXPECT_NE(plan.find("INDEX idx_package_items_section (section_id=?)"), std::string::npos) << sql << "\n" << plan;
        // A full pass over the table for each deleted chapter would visit 1500 * 20000, or 30
        // million, rows on the crowded side.
        EXPECT_EQ(plan.find("SCAN package_items"), std::string::npos) << sql << "\n" << plan;
    }
}
