// Subdisciplines, and documents and chapters classified by hand.
#include "classification_fixture.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qs::json;
using qs::test::DocSpec;
using qs::test::Fixture;
using qs::test::SectionSpec;
using qs::test::TestApp;

namespace {

// Members are initialized in declaration order, and each line uses ids from the lines above it:
// the app gives the pool, the pool the fixture, the project its disciplines. Moving a line above
// its parent would read an id that is not set yet. GoogleTest builds a new object for each test,
// so these rows are inserted again every time.
struct ClassificationTest : ::testing::Test {
    TestApp t;
    Fixture f{t.pool()};
    std::int64_t project = f.project();
    std::int64_t elec = f.discipline(project, "电气", 0);
    std::int64_t hvac = f.discipline(project, "暖通", 1);
    std::int64_t lvsb = f.subdiscipline(elec, "LVSB");
    std::int64_t ahu = f.subdiscipline(hvac, "AHU");
    std::int64_t doc = f.document(project, {.file_name = "a.pdf"});
    std::int64_t sec = f.section(doc, {"第一章", 1, 3});

    // Builds the arguments shared by both update commands. A discipline left out is sent as an
    // explicit JSON null, not as a missing key. The json parameters take either a row id or
    // nullptr.
    json classify(std::int64_t id, const std::string& level, json d = nullptr, json s = nullptr) {
        return {{"id", id}, {"classificationLevel", level}, {"disciplineId", d}, {"subdisciplineId", s}};
    }
};

// Joins name and sort_order, as in "MVSB@9", so that one vector comparison checks the rows, their
// order and their numbers together.
std::vector<std::string> names(const json& subdisciplines) {
    std::vector<std::string> out;
    for (const auto& s : subdisciplines)
        out.push_back(s["name"].get<std::string>() + "@" + std::to_string(s["sort_order"].get<std::int64_t>()));
    return out;
}

}  // namespace

TEST_F(ClassificationTest, CreateSubdisciplineNumbersAfterTheHighestAndRefusesExactDuplicates) {
    auto lighting = f.discipline(project, "照明", 2);
    json first = t.ok("create_subdiscipline", {{"disciplineId", lighting}, {"name", "应急"}});
    EXPECT_EQ(first, json({{"id", first["id"]}, {"discipline_id", lighting}, {"name", "应急"}, {"sort_order", 0}}));
    // The gap separates two ways of numbering: with one row at 5, highest plus one gives 6, while
    // counting the rows would give 1.
    f.exec("UPDATE subdisciplines SET sort_order = 5 WHERE id = ?", {first["id"].get<std::int64_t>()});
    EXPECT_EQ(t.ok("create_subdiscipline", {{"disciplineId", lighting}, {"name", "普通"}})["sort_order"], 6);

    EXPECT_EQ(t.err("create_subdiscipline", {{"disciplineId", lighting}, {"name", "应急"}}), "子专业 '应急' 已存在");
    // Only an exact match is a duplicate; the name is stored as sent.
    EXPECT_EQ(t.ok("create_subdiscipline", {{"disciplineId", elec}, {"name", "lvsb"}})["name"], "lvsb");
    EXPECT_EQ(t.ok("create_subdiscipline", {{"disciplineId", elec}, {"name", " LVSB "}})["name"], " LVSB ");
    // Uniqueness holds within one discipline: 电气 already has an LVSB, and 暖通 may still have its
    // own.
    EXPECT_EQ(t.ok("create_subdiscipline", {{"disciplineId", hvac}, {"name", "LVSB"}})["discipline_id"], hvac);
    EXPECT_EQ(t.ok("create_subdiscipline", {{"disciplineId", elec}, {"name", ""}})["name"], "");

    // Nothing looks the discipline up first: the refusal comes from the foreign key, and its text
    // carries the database's error code.
    EXPECT_EQ(t.err("create_subdiscipline", {{"disciplineId", 999999}, {"name", "x"}}),
              "创建子专业失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）");
}

// The fixture already holds LVSB under 电气 and AHU under 暖通. MVSB is inserted before HVSB with the
// same number, so a tie broken by name instead of id would swap them and fail.
TEST_F(ClassificationTest, ListSubdisciplinesOrdersByDisciplineFirst) {
    f.subdiscipline(hvac, "风机", 0);  // its discipline sorts after 电气
    f.subdiscipline(elec, "MVSB", 9);
    f.subdiscipline(elec, "HVSB", 9);  // same sort_order: by id
    // The foreign discipline has the same name as this project's 电气, so a listing that joined on
    // names instead of ids would let 外部 in.
    f.subdiscipline(f.discipline(f.project("别的"), "电气"), "外部");
    json listed = t.ok("list_subdisciplines", {{"projectId", project}});
    EXPECT_EQ(names(listed), (std::vector<std::string>{"LVSB@0", "MVSB@9", "HVSB@9", "AHU@0", "风机@0"}));
    EXPECT_EQ(t.ok("list_subdisciplines", {{"projectId", 999999}}), json::array());
    EXPECT_EQ(t.ok("list_subdisciplines", {{"projectId", f.project("空")}}), json::array());
}

// Several cases break more than one rule, or come close to it, and so fix which check speaks
// first: discipline 999999 with a real subdiscipline reports the missing discipline, not the
// mismatched pair. The pair from the other project is consistent in itself, so only the project
// check can refuse it.
TEST_F(ClassificationTest, LevelAndPairChecksRefuseBeforeAnyWrite) {
    auto other_project_disc = f.discipline(f.project("别的"), "外部");
    auto other_project_sub = f.subdiscipline(other_project_disc, "外部子项");
    struct Case {
        std::string level;
        json discipline, subdiscipline;
        std::string text;
    } cases[] = {
        {"Project", nullptr, nullptr, "分类层级无效"},
        {"unclassified ", nullptr, nullptr, "分类层级无效"},
        {"", nullptr, nullptr, "分类层级无效"},
        {"discipline", nullptr, lvsb, "专业级分类必须提供 discipline_id"},
        {"subdiscipline", nullptr, nullptr, "子专业级分类必须提供 discipline_id"},
        {"subdiscipline", elec, nullptr, "子专业级分类必须提供 subdiscipline_id"},
        {"discipline", 999999, nullptr, "指定的专业不存在"},
        {"subdiscipline", elec, 999999, "指定的子专业不存在"},
        {"subdiscipline", elec, ahu, "子专业不属于指定专业"},
        {"subdiscipline", 999999, ahu, "指定的专业不存在"},
        // A record of one project classified to another's discipline would
        // show in neither project's packages.
        {"discipline", other_project_disc, nullptr, "指定的专业不属于本项目"},
        {"subdiscipline", other_project_disc, other_project_sub, "指定的专业不属于本项目"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("update_document_classification", classify(doc, c.level, c.discipline, c.subdiscipline)), c.text)
            << c.level;
        EXPECT_EQ(t.err("update_section_classification", classify(sec, c.level, c.discipline, c.subdiscipline)), c.text)
            << c.level;
    }
    // The fixture's document starts with the source "auto" and its section as "unclassified", so
    // one write by any of the refused calls would make one of these counts nonzero.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM source_documents WHERE classification_source = 'manual'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sections WHERE classification_level != 'unclassified'"), 0);
    // The project level names no discipline: one sent along is not looked at.
    EXPECT_EQ(t.ok("update_section_classification", classify(sec, "project", other_project_disc))["discipline_id"], nullptr);
}

TEST_F(ClassificationTest, DocumentWritesAndResets) {
    auto rule_tpl = f.template_();
    auto rule = f.rule(rule_tpl, {.keywords = "a"});
    // Starts from a document matched by a rule, so that the first manual write has a rule id to
    // clear.
    f.exec(
        "UPDATE source_documents SET classification_level = 'project', classification_status = 'auto_matched', "
        "matched_rule_id = ? WHERE id = ?",
        {rule, doc});

    // Every case sends both ids, and the level decides which are kept: "discipline" with elec and
    // lvsb stores elec and drops lvsb. The cases run in order on the same document, each
    // overwriting the one before.
    struct Case {
        std::string level;
        json discipline, subdiscipline;
        json want_discipline, want_subdiscipline;
        std::string status;
    } cases[] = {
        {"project", elec, lvsb, nullptr, nullptr, "manual_confirmed"},
        {"discipline", elec, lvsb, elec, nullptr, "manual_confirmed"},
        {"subdiscipline", elec, lvsb, elec, lvsb, "manual_confirmed"},
        {"unclassified", elec, lvsb, nullptr, nullptr, "unclassified"},
    };
    for (const auto& c : cases) {
        json d = t.ok("update_document_classification", classify(doc, c.level, c.discipline, c.subdiscipline));
        EXPECT_EQ(d["id"], doc);
        EXPECT_EQ(d["file_name"], "a.pdf");
        EXPECT_EQ(d["classification_level"], c.level);
        EXPECT_EQ(d["discipline_id"], c.want_discipline) << c.level;
        EXPECT_EQ(d["subdiscipline_id"], c.want_subdiscipline) << c.level;
        EXPECT_EQ(d["classification_status"], c.status);
        EXPECT_EQ(d["classification_source"], "manual");
        EXPECT_EQ(d["matched_rule_id"], nullptr);
        // The size of a JSON object is its number of keys, so a field added to or dropped from the
        // reply fails here even though the checks above don't name it.
        EXPECT_EQ(d.size(), 15u);
    }
    // The last case left the level "unclassified" but the source "manual". The source going back
    // to "auto" is thus what tells a reset from a manual write of "unclassified".
    json reset = t.ok("reset_document_classification", {{"id", doc}});
    EXPECT_EQ(reset["classification_level"], "unclassified");
    EXPECT_EQ(reset["classification_status"], "unclassified");
    EXPECT_EQ(reset["classification_source"], "auto");
    EXPECT_EQ(reset["discipline_id"], nullptr);

    const std::string missing = "未找到要读取的记录";
    // The project level needs no discipline, so these arguments pass the level checks and the
    // unknown id alone causes the refusal.
    EXPECT_EQ(t.err("update_document_classification", classify(999999, "project")), "获取文档失败: " + missing);
    EXPECT_EQ(t.err("reset_document_classification", {{"id", 999999}}), "获取文档失败: " + missing);
}

TEST_F(ClassificationTest, SectionWritesAndResets) {
    json s = t.ok("update_section_classification", classify(sec, "subdiscipline", hvac, ahu));
    // Comparing the whole object also pins the set of keys: unlike a document's reply, a section's
    // has no matched_rule_id.
    json expected = {{"id", sec},
                     {"source_document_id", doc},
                     {"name", "第一章"},
                     {"start_page", 1},
                     {"end_page", 3},
                     {"section_type", "unassigned"},
                     {"classification_level", "subdiscipline"},
                     {"discipline_id", hvac},
                     {"subdiscipline_id", ahu},
                     {"classification_status", "manual_confirmed"},
                     {"classification_source", "manual"}};
    EXPECT_EQ(s, expected);
    // The document is untouched: a chapter is classified on its own.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM source_documents WHERE classification_level = 'unclassified'"), 1);

    json reset = t.ok("reset_section_classification", {{"id", sec}});
    EXPECT_EQ(reset["classification_level"], "unclassified");
    EXPECT_EQ(reset["discipline_id"], nullptr);
    EXPECT_EQ(reset["subdiscipline_id"], nullptr);
    EXPECT_EQ(reset["classification_status"], "unclassified");
    // Differs from a document, whose reset turns the source back to "auto".
    EXPECT_EQ(reset["classification_source"], "manual");

    const std::string missing = "未找到要读取的记录";
    EXPECT_EQ(t.err("update_section_classification", classify(999999, "project")), "获取章节失败: " + missing);
    EXPECT_EQ(t.err("reset_section_classification", {{"id", 999999}}), "获取章节失败: " + missing);
    // A missing key is refused while the arguments are read, with a text that names both the key
    // and the command. The section id itself is valid.
    EXPECT_EQ(t.err("update_section_classification", {{"id", sec}}),
              "invalid args `classificationLevel` for command `update_section_classification`: command "
              "update_section_classification missing required key classificationLevel");
}
