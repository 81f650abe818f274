// Packages computed from the classification of a project's documents and
// chapters, and the export file names of their entries.
#include "classification_fixture.hpp"
#include "list_reference.hpp"
#include "support.hpp"

#include "commands/export_names.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <string>

using qs::json;
using qs::test::DocSpec;
using qs::test::Fixture;
using qs::test::SectionSpec;
using qs::test::TestApp;

namespace {

// Expected entry for a document listed as a whole, with null for the section and both pages. The
// export name is passed in by hand and not computed, so the tests don't repeat the cleaning rule
// they are checking. The kind is the classification level that brought the entry into a package.
json whole(std::int64_t doc, const std::string& file_name, const std::string& export_name, const std::string& path,
           const std::string& kind, json discipline = nullptr, json subdiscipline = nullptr) {
    return {{"item_type", "document"},
            {"source_document_id", doc},
            {"section_id", nullptr},
            {"display_name", file_name},
            {"export_file_name", export_name},
            {"source_file_name", file_name},
            {"file_path", path},
            {"source_kind", kind},
            {"discipline_id", discipline},
            {"subdiscipline_id", subdiscipline},
            {"start_page", nullptr},
            {"end_page", nullptr}};
}

// Expected entry for one chapter. Kind, discipline and subdiscipline are the chapter's own
// classification, not its document's, while file name and path are the document's.
json chapter(std::int64_t doc, std::int64_t section, const std::string& display, const std::string& export_name,
             const std::string& file_name, const std::string& path, std::int64_t start, std::int64_t end,
             const std::string& kind, json discipline = nullptr, json subdiscipline = nullptr) {
    return {{"item_type", "section"},
            {"source_document_id", doc},
            {"section_id", section},
            {"display_name", display},
            {"export_file_name", export_name},
            {"source_file_name", file_name},
            {"file_path", path},
            {"source_kind", kind},
            {"discipline_id", discipline},
            {"subdiscipline_id", subdiscipline},
            {"start_page", start},
            {"end_page", end}};
}

// Four disciplines (two with subdisciplines), documents with and without
// chapters, entries at every level, and awkward file names.
struct ComputedPackagesTest : ::testing::Test {
    TestApp t;
    Fixture f{t.pool()};
    std::int64_t project = f.project();
    // Listed by sort_order: 暖通, 电气, 弱电, 消防.
    std::int64_t elec = f.discipline(project, "电气", 1, "01-电气");
    // Inserted after 电气 but given the lower sort_order, so its package has to come first.
    std::int64_t hvac = f.discipline(project, "暖通", 0);
    std::int64_t fire = f.discipline(project, "消防", 3);
    std::int64_t weak = f.discipline(project, "弱电", 2);
    // Under 电气 listed 高压 then 低压 (sort_order beats id).
    std::int64_t low = f.subdiscipline(elec, "低压", 1);
    std::int64_t high = f.subdiscipline(elec, "高压", 0);
    std::int64_t air = f.subdiscipline(hvac, "空调", 5);

    std::int64_t doc1, doc2, doc3, doc4, doc5, doc6, doc7, doc8;
    // Numbered in listing order over the whole project: by import time, then document id, then
    // start page, then section id. The expected list of each package is therefore a rising
    // selection of these numbers, and one out of sequence points to a mistake in the expectation.
    json e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11;

    void SetUp() override {
        // Imported first although inserted second.
        doc1 = f.document(project, {.file_name = "招标文件.修订.pdf",
                                    .file_path = "C:\\标书\\招标文件.修订.pdf",
                                    .imported_at = "2025-01-02T00:00:00Z",
                                    .level = "project"});
        // Its import time is a day before that of doc1, so e1 comes ahead of the chapters of doc1
        // wherever both appear, though its id is higher.
        doc2 = f.document(project, {.file_name = "spec.docx",
                                    .file_path = "/home/u/spec.docx",
                                    .imported_at = "2025-01-01T00:00:00Z",
                                    .level = "discipline",
                                    .discipline_id = elec});
        // Chapters of doc1, inserted out of page order; two share their pages.
        auto c_b = f.section(doc1, {"第二章 电气", 5, 9, "subdiscipline", elec, high});
        // Goes into every package, being at project level, and sorts ahead of 第二章 by its start
        // page although its id is higher.
        auto c_a = f.section(doc1, {"第一章 总则", 1, 4, "project"});
        auto c_c = f.section(doc1, {"附表", 10, 12, "discipline", hvac});
        // Covers the same pages as 附表, which leaves the section id to order the two.
        auto c_d = f.section(doc1, {"附图", 10, 12, "subdiscipline", elec, low});

        doc3 = f.document(project, {.file_name = "a:b?.pdf",
                                    .file_path = "/d/a:b?.pdf",
                                    .imported_at = "2025-01-03T00:00:00Z",
                                    .level = "subdiscipline",
                                    .discipline_id = hvac,
                                    .subdiscipline_id = air});
        doc4 = f.document(project,
                          {.file_name = ".hidden", .file_path = "/d/.hidden", .imported_at = "2025-01-04T00:00:00Z"});
        // The document is unclassified and its chapter is not: the chapter's level alone puts e7
        // into the package of 弱电.
        auto c_hidden = f.section(doc4, {"  章节\u3000", 1, 2, "discipline", weak});
        doc5 = f.document(project, {.file_name = "dir\\sub\\图纸.v2.pdf",
                                    .file_path = "D:\\dir\\sub\\图纸.v2.pdf",
                                    .imported_at = "2025-01-05T00:00:00Z",
                                    .level = "project"});
        auto c_drawing = f.section(doc5, {"图 <1>", 3, 3, "discipline", fire});
        // doc6 and doc7 share their import time: by id.
        doc6 = f.document(project, {.file_name = "  padded | name.pdf  ",
                                    .file_path = "/d/padded.pdf",
                                    .imported_at = "2025-01-06T00:00:00Z",
                                    .level = "discipline",
                                    .discipline_id = fire});
        // Has no extension, so the export name of its chapter has nothing to cut off before " - "
        // is added.
        doc7 = f.document(project, {.file_name = "readme", .file_path = "/d/readme", .imported_at = "2025-01-06T00:00:00Z"});
        auto c_readme = f.section(doc7, {" x/y ", 1, 1, "project"});
        doc8 = f.document(project,
                          {.file_name = "   .pdf", .file_path = "/d/   .pdf", .imported_at = "2025-01-08T00:00:00Z"});
        // With both names blank after trimming, the export name keeps only the separator and the
        // extension: " - .pdf".
        auto c_blank = f.section(doc8, {"  ", 2, 4, "subdiscipline", elec, low});

        // In no package: unclassified; classified to a discipline since
        // deleted; classified to a discipline but represented by its one
        // unclassified chapter; of another project.
        f.document(project, {.file_name = "unclassified.pdf", .imported_at = "2025-01-09T00:00:00Z"});
        auto gone = f.discipline(project, "已删除", 9);
        f.document(project, {.file_name = "orphan.pdf",
                             .imported_at = "2025-01-10T00:00:00Z",
                             .level = "discipline",
                             .discipline_id = gone});
        // Removed only after the document was stored with its id, since inserting a reference to a
        // discipline that is already gone would break the foreign key.
        f.exec("DELETE FROM disciplines WHERE id = ?", {gone});
        auto hidden_by_chapter = f.document(project, {.file_name = "chaptered.pdf",
                                                      .imported_at = "2025-01-11T00:00:00Z",
                                                      .level = "discipline",
                                                      .discipline_id = elec});
        // This chapter stands in for its document, and being unclassified it belongs nowhere. If
        // the document were still counted by its own level, both packages of 电气 would be one too
        // high.
        f.section(hidden_by_chapter, {"未分类章", 1, 1});
        auto other = f.project("别的");
        auto other_disc = f.discipline(other, "电气");
        f.subdiscipline(other_disc, "外部");
        // At project level this would show up in every package if the query did not keep to one
        // project.
        f.document(other, {.file_name = "foreign.pdf", .level = "project"});

        e1 = whole(doc2, "spec.docx", "spec.docx", "/home/u/spec.docx", "discipline", elec);
        const std::string p1 = "C:\\标书\\招标文件.修订.pdf";
        // The display name joins the raw file name and chapter name. The export name drops the
        // last extension only, so 招标文件.修订.pdf gives 招标文件.修订, then the chapter name and .pdf.
        e2 = chapter(doc1, c_a, "招标文件.修订.pdf - 第一章 总则", "招标文件.修订 - 第一章 总则.pdf", "招标文件.修订.pdf",
                     p1, 1, 4, "project");
        e3 = chapter(doc1, c_b, "招标文件.修订.pdf - 第二章 电气", "招标文件.修订 - 第二章 电气.pdf", "招标文件.修订.pdf",
                     p1, 5, 9, "subdiscipline", elec, high);
        e4 = chapter(doc1, c_c, "招标文件.修订.pdf - 附表", "招标文件.修订 - 附表.pdf", "招标文件.修订.pdf", p1, 10, 12,
                     "discipline", hvac);
        e5 = chapter(doc1, c_d, "招标文件.修订.pdf - 附图", "招标文件.修订 - 附图.pdf", "招标文件.修订.pdf", p1, 10, 12,
                     "subdiscipline", elec, low);
        e6 = whole(doc3, "a:b?.pdf", "a_b_.pdf", "/d/a:b?.pdf", "subdiscipline", hvac, air);
        // The display name keeps the chapter's surrounding white space, including the ideographic
        // space U+3000, while the export name trims it.
        e7 = chapter(doc4, c_hidden, ".hidden -   章节\u3000", ".hidden - 章节.pdf", ".hidden", "/d/.hidden", 1, 2,
                     "discipline", weak);
        // Directories stay in the display name but are cut from the export name, where the angle
        // brackets also turn into underscores.
        e8 = chapter(doc5, c_drawing, "dir\\sub\\图纸.v2.pdf - 图 <1>", "图纸.v2 - 图 _1_.pdf", "dir\\sub\\图纸.v2.pdf",
                     "D:\\dir\\sub\\图纸.v2.pdf", 3, 3, "discipline", fire);
        e9 = whole(doc6, "  padded | name.pdf  ", "padded _ name.pdf", "/d/padded.pdf", "discipline", fire);
        e10 = chapter(doc7, c_readme, "readme -  x/y ", "readme - x_y.pdf", "readme", "/d/readme", 1, 1, "project");
        e11 = chapter(doc8, c_blank, "   .pdf -   ", " - .pdf", "   .pdf", "/d/   .pdf", 2, 4, "subdiscipline", elec, low);
    }

    // Passing nullptr as the subdiscipline asks for the package of the discipline itself.
    json entries(std::int64_t discipline, json subdiscipline) {
        return t.ok("list_computed_package_documents",
                    {{"projectId", project}, {"disciplineId", discipline}, {"subdisciplineId", subdiscipline}});
    }
};

// Despite its key, document_count is the number of entries: 暖通 / 空调 counts 4, and two of those are
// chapters of the same document.
json package(const std::string& id, const std::string& kind, std::int64_t d, json s, const std::string& label, int count) {
    return {{"id", id},       {"kind", kind},           {"discipline_id", d}, {"subdiscipline_id", s},
            {"label", label}, {"document_count", count}};
}

// Both ids go into the package id, discipline first, as in "subdiscipline:2:3".
std::string ids(std::int64_t d, std::int64_t s) { return "subdiscipline:" + std::to_string(d) + ":" + std::to_string(s); }

}  // namespace

TEST_F(ComputedPackagesTest, PackagesAndTheirEntries) {
    // A discipline with subdisciplines has one package for each of them and none of its own. Every
    // package holds the project-level entries e2 and e10, then those of its discipline, then those
    // of its subdiscipline. For 电气 / 高压 that is e2 and e10, e1 from the discipline, and e3 of its
    // own, so 4. The label uses the discipline's name and not its export folder, so "01-电气" does
    // not appear.
    json expected_packages = {
        package(ids(hvac, air), "subdiscipline", hvac, air, "暖通 / 空调", 4),
        package(ids(elec, high), "subdiscipline", elec, high, "电气 / 高压", 4),
        package(ids(elec, low), "subdiscipline", elec, low, "电气 / 低压", 5),
        package("discipline:" + std::to_string(weak), "discipline", weak, nullptr, "弱电", 3),
        package("discipline:" + std::to_string(fire), "discipline", fire, nullptr, "消防", 4),
    };
    EXPECT_EQ(t.ok("list_computed_packages", {{"projectId", project}}), expected_packages);

    EXPECT_EQ(entries(hvac, air), json({e2, e4, e6, e10}));
    EXPECT_EQ(entries(elec, high), json({e1, e2, e3, e10}));
    EXPECT_EQ(entries(elec, low), json({e1, e2, e5, e10, e11}));
    EXPECT_EQ(entries(weak, nullptr), json({e2, e7, e10}));
    EXPECT_EQ(entries(fire, nullptr), json({e2, e8, e9, e10}));
}

TEST_F(ComputedPackagesTest, EntriesOfPackagesThatAreNotListed) {
    // A discipline with subdisciplines asked without one: the project-level
    // entries and its own discipline-level entries, none of the subdisciplines'.
    EXPECT_EQ(entries(elec, nullptr), json({e1, e2, e10}));
    // Ids are not checked: an unknown discipline gets the project-level entries.
    EXPECT_EQ(entries(999999, nullptr), json({e2, e10}));
    // The subdiscipline belongs to another discipline. Entries have to match both ids, so e3,
    // which has 高压 but under 电气, stays out, and the entries at project level and at the level of
    // 暖通 remain.
    EXPECT_EQ(entries(hvac, high), json({e2, e4, e10}));
}

TEST_F(ComputedPackagesTest, EveryCallSeesTheCurrentRows) {
    // A chapter replaces its document; classifying it puts it into a package.
    auto c = f.section(doc3, {"唯一章", 1, 1});
    // The new chapter is still unclassified, so e6 has disappeared and nothing has taken its
    // place: 4 entries become 3. Index 0 is 暖通 / 空调, the first package by sort_order.
    json listed = t.ok("list_computed_packages", {{"projectId", project}});
    EXPECT_EQ(listed[0]["document_count"], 3);
    t.ok("update_section_classification",
         {{"id", c}, {"classificationLevel", "subdiscipline"}, {"disciplineId", hvac}, {"subdisciplineId", air}});
    EXPECT_EQ(t.ok("list_computed_packages", {{"projectId", project}})[0]["document_count"], 4);

    // A discipline that gains a subdiscipline loses its own package; its
    // discipline-level entries show in the subdiscipline's.
    f.subdiscipline(fire, "喷淋");
    json after = t.ok("list_computed_packages", {{"projectId", project}});
    // Still five, since the new subdiscipline's package takes the place of the one 消防 had. ASSERT
    // stops the test here if the list is shorter, before index 4 is read.
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4]["label"], "消防 / 喷淋");
    // The same four entries as before: e2 and e10 from the project level, e8 and e9 from 消防.
    EXPECT_EQ(after[4]["document_count"], 4);

    EXPECT_EQ(t.ok("list_computed_packages", {{"projectId", f.project("空")}}), json::array());
}

// Checks the commands against a second computation of the same answers, which covers combinations
// the hand-written lists leave out. The fixture yields five packages, and the later changes touch
// only sections, so the number stays at five.
TEST_F(ComputedPackagesTest, CountsAndEntriesMatchTheInMemoryModel) {
    EXPECT_EQ(qs::test::expect_packages_match_model(t.app(), f.pool(), project), 5u);
    // Chapters added, moved and reclassified: still the model's answers.
    auto c = f.section(doc6, {"新章", 2, 3, "project"});
    // The first chapter of doc3, so it replaces the whole-document entry and moves doc3 from 暖通 /
    // 空调 to 电气 / 高压.
    f.section(doc3, {"另一章", 7, 8, "subdiscipline", elec, high});
    f.exec("UPDATE sections SET start_page = 0 WHERE id = ?", {c});
    EXPECT_EQ(qs::test::expect_packages_match_model(t.app(), f.pool(), project), 5u);
}

TEST(ComputedPackageNames, ExportFileNames) {
    using qs::commands::document_export_file_name;
    using qs::commands::section_export_file_name;
    // In a file name both kinds of slash cut off directories, while in a chapter name they become
    // underscores, so " x/y " gives x_y. The dot cases show where the extension ends: "..." loses
    // its last dot, but ".." and ".bashrc" are kept whole. "x/." is not cut at its slash either,
    // which becomes an underscore. The extension goes before the trimming: "   .pdf" leaves three
    // spaces and then nothing.
    struct Case {
        const char* file_name;
        const char* section;  // nullptr: the whole document
        const char* expected;
    } cases[] = {
        {"招标文件.修订.pdf", "第一章 总则", "招标文件.修订 - 第一章 总则.pdf"},
        {"a:b?.pdf", nullptr, "a_b_.pdf"},
        {"readme", " x/y ", "readme - x_y.pdf"},
        {"spec.docx", nullptr, "spec.docx"},
        {"spec.docx", "1", "spec - 1.pdf"},
        {".bashrc", "c", ".bashrc - c.pdf"},
        {".a.b", "c", ".a - c.pdf"},
        {"a.", "c", "a - c.pdf"},
        {"...", "c", ".. - c.pdf"},
        {"..", "c", ".. - c.pdf"},
        {"x/.", "c", "x_. - c.pdf"},
        {"C:\\dir/sub\\报告.final.pdf", "c", "报告.final - c.pdf"},
        {"dir/", "c", "dir - c.pdf"},
        {"<>:\"|?*.pdf", "\\/", "_______ - __.pdf"},
        {"\u3000 名称 \u3000.pdf", "\t章\n", "名称 - 章.pdf"},
        {"  spaced.pdf\u3000", nullptr, "spaced.pdf"},
        {"   .pdf", "  ", " - .pdf"},
        {"ctl\x01.pdf", "\xC2\x85x\x7F", "ctl_ - x_.pdf"},
    };
    for (const auto& c : cases) {
        // A null section selects the whole-document function, which keeps the file's own
        // extension: spec.docx stays spec.docx, while its chapter "1" becomes spec - 1.pdf.
        std::string got = c.section ? section_export_file_name(c.file_name, c.section)
                                    : document_export_file_name(c.file_name);
        EXPECT_EQ(got, c.expected) << c.file_name;
    }
}

// One table of names for the backend's and the page's cleaning rule
// (frontend/test reads the same file): white space at both ends goes (the
// White_Space property: U+FEFF and U+200B are not in it and stay), control
// characters and the characters a file name may not hold become "_".
TEST(ComputedPackageNames, SharedTableOfUnsafeNames) {
    // The path is built from the source directory that the build passes in as QS_SOURCE_DIR, so
    // the test does not depend on the directory it is run from.
    std::ifstream in(std::string(QS_SOURCE_DIR) + "/tests/data/unsafe_names.json");
    ASSERT_TRUE(in.good());
    auto table = nlohmann::json::parse(in);
    // With an empty table the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(table.empty());
    for (const auto& row : table) {
        auto input = row.at(0).get<std::string>();
        // Each row holds the input first and the expected name second. On failure the row is
        // printed as JSON, which escapes control characters that would otherwise be invisible.
        EXPECT_EQ(qs::commands::document_export_file_name(input), row.at(1).get<std::string>()) << row.dump();
    }
}
