// The rule engine: a template's keyword rules classify a project's documents.
#include "classification_fixture.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using qs::json;
using qs::test::DocSpec;
using qs::test::Fixture;
using qs::test::RuleSpec;
using qs::test::TestApp;

namespace {

// Stores documents and keyword rules through the fixture, runs the classification command, and
// checks what each document ended up as. The fixture prepares a project and a template whose
// discipline names differ in letter case or have no counterpart, so a rule's target has to be
// looked up by name on the project side. A test adds its rules and documents, runs the command,
// and compares the returned rows, or counts taken straight from the tables, with the outcome it
// wants. The discipline and rule ids are kept as JSON because they can be null.
struct Outcome {
    std::string level;
    json discipline, subdiscipline;
    std::string status, source;
    json rule;
};

// The values are filled in by position, so their order must follow the order of the fields in
// Outcome; two swapped JSON fields would still compile. A const JSON object may not be indexed
// with an absent key, so a row has to carry all six.
Outcome outcome(const json& d) {
    return {d["classification_level"],  d["discipline_id"],         d["subdiscipline_id"],
            d["classification_status"], d["classification_source"], d["matched_rule_id"]};
}

// Compares field by field, so a failure tells which field differs and, through the streamed name,
// in which document. EXPECT lets the remaining fields be reported as well.
void expect_outcome(const json& d, const Outcome& want) {
    Outcome got = outcome(d);
    std::string name = d["file_name"];
    EXPECT_EQ(got.level, want.level) << name;
    EXPECT_EQ(got.discipline, want.discipline) << name;
    EXPECT_EQ(got.subdiscipline, want.subdiscipline) << name;
    EXPECT_EQ(got.status, want.status) << name;
    EXPECT_EQ(got.source, want.source) << name;
    EXPECT_EQ(got.rule, want.rule) << name;
}

// GoogleTest builds a new object of this type for each test, and the member initializers do the
// seeding in declaration order. t has to stand before f, which uses its pool, and a parent id
// before the rows created under it; a line moved above something it reads would use an
// uninitialised value.
struct RuleEngineTest : ::testing::Test {
    TestApp t;
    Fixture f{t.pool()};
    std::int64_t project = f.project();
    // Project disciplines; "hvac" and "HVAC" coincide lower-cased and the
    // one listed last (by sort_order) is found.
    std::int64_t p_elec = f.discipline(project, "电气", 0);
    std::int64_t p_hvac_lower = f.discipline(project, "hvac", 1);
    std::int64_t p_hvac = f.discipline(project, "HVAC", 2);
    // Differs from the template's "électricité" in the accented letters too, so pairing the two
    // needs lower-casing beyond ASCII.
    std::int64_t p_elect = f.discipline(project, "ÉLECTRICITÉ", 3);
    std::int64_t p_lvsb = f.subdiscipline(p_elec, "lvsb");
    // Same name as p_ahu, but under the discipline that is not found. A lookup that settled on the
    // first of the two HVAC entries would send unit.pdf here.
    std::int64_t p_ahu_wrong = f.subdiscipline(p_hvac_lower, "AHU");
    std::int64_t p_ahu = f.subdiscipline(p_hvac, "AHU");

    std::int64_t tpl = f.template_();
    std::int64_t t_elec = f.template_discipline(tpl, "电气", 0);
    std::int64_t t_hvac = f.template_discipline(tpl, "Hvac", 1);
    // The project has no discipline of this name, so a rule aimed at it can match a document and
    // still have no target.
    std::int64_t t_missing = f.template_discipline(tpl, "缺失", 2);
    std::int64_t t_elect = f.template_discipline(tpl, "électricité", 3);
    std::int64_t t_lvsb = f.template_subdiscipline(t_elec, "LVSB");
    // Here the lookup gets one step further: 电气 exists in the project, but it holds no
    // subdiscipline of this name.
    std::int64_t t_ghost = f.template_subdiscipline(t_elec, "不存在");
    std::int64_t t_ahu = f.template_subdiscipline(t_hvac, "Ahu");

    // Template first, then project: both are plain integers, so swapped arguments would compile.
    json run(std::int64_t template_id, std::int64_t project_id) {
        return t.ok("run_project_classification", {{"templateId", template_id}, {"projectId", project_id}});
    }
};

}  // namespace

TEST_F(RuleEngineTest, PrecedenceTiesTargetsAndHandClassifiedDocuments) {
    auto r_proj = f.rule(tpl, {.priority = 10, .keywords = "招标"});
    auto r_disc = f.rule(tpl, {.priority = 100, .keywords = "电气", .level = "discipline", .discipline = t_elec});
    // "电气 LVSB 图纸.pdf" contains this keyword and that of r_disc. This rule is expected to win with
    // priority 1 against 100, so the deeper level outweighs the priority.
    auto r_sub = f.rule(
        tpl, {.priority = 1, .keywords = "LVSB", .level = "subdiscipline", .discipline = t_elec, .subdiscipline = t_lvsb});
    f.rule(tpl, {.keywords = "暖通", .level = "discipline", .discipline = t_hvac});
    f.rule(tpl, {.keywords = "暖通", .level = "discipline", .discipline = t_hvac});  // same rank and target: a tie
    // The name matches but the target cannot be resolved. The expected result is a conflict, which
    // keeps this case apart from a document that no rule matches.
    f.rule(tpl, {.type = "equals", .keywords = "missing.pdf", .level = "discipline", .discipline = t_missing});
    // If disabled rules took part, this one would win "电气 disabled.pdf" by level as well as by
    // priority and put it into p_lvsb.
    f.rule(tpl, {.enabled = 0,
                 .priority = 999,
                 .keywords = "电气",
                 .level = "subdiscipline",
                 .discipline = t_elec,
                 .subdiscipline = t_lvsb});
    // The document's path is "C:\Tender\a.pdf". It starts with this keyword only once backslashes
    // count as slashes and case is ignored.
    auto r_path = f.rule(tpl, {.priority = 1, .scope = "relative_path", .type = "starts_with", .keywords = "c:/tender/"});
    // "Abc" satisfies this rule at priority 1 and r_starts at priority 90, and equality is
    // expected to win. "abc.pdf" is not equal to the keyword, since the extension counts, and so
    // falls to r_starts.
    auto r_equals = f.rule(
        tpl, {.priority = 1, .type = "equals", .keywords = "ABC", .level = "discipline", .discipline = t_elec});
    auto r_starts = f.rule(
        tpl, {.priority = 90, .type = "starts_with", .keywords = "ABC", .level = "discipline", .discipline = t_hvac});
    f.rule(tpl, {.keywords = "ghost", .level = "subdiscipline", .discipline = t_elec, .subdiscipline = t_ghost});
    auto r_ahu = f.rule(tpl, {.scope = "relative_path",
                              .keywords = "/ahu/",
                              .level = "subdiscipline",
                              .discipline = t_hvac,
                              .subdiscipline = t_ahu});
    // One field holds three keywords, cut at the comma and the semicolon and stripped of blanks
    // and line ends. "étude préliminaire.pdf" meets the second and "技术规范.pdf" the third, so both
    // report this rule's id.
    auto r_split = f.rule(tpl, {.keywords = " 投标 ,ÉTUDE;技术\r\n", .level = "discipline", .discipline = t_elect});
    // Nothing is left of this field after cutting and trimming. Any text contains the empty
    // string, so an empty keyword that was kept would let this rule classify "nothing.pdf" and
    // "甲.pdf", which are expected to stay unclassified.
    f.rule(tpl, {.priority = 100, .keywords = " ,; \r\n\u3000", .level = "discipline", .discipline = t_elec});
    f.rule(tpl, {.keywords = "甲，乙", .level = "discipline", .discipline = t_elec});  // full-width comma does not cut
    // "/p/scope.pdf" matches here by path with priority 1, and the next rule by file name with
    // priority 99. The expected p_elec shows that the path scope outweighs the priority.
    auto r_scope_path = f.rule(
        tpl, {.priority = 1, .scope = "relative_path", .keywords = "scope", .level = "discipline", .discipline = t_elec});
    f.rule(tpl, {.priority = 99, .keywords = "scope", .level = "discipline", .discipline = t_hvac});

    // Without a path the document gets "/x/" plus its name, so rules on the path see the file name
    // as well. The spec is a copy, so filling it in does not affect other calls.
    auto doc = [&](const std::string& name, std::string path = "", DocSpec spec = {}) {
        spec.file_name = name;
        spec.file_path = path.empty() ? "/x/" + name : path;
        return f.document(project, spec);
    };
    doc("招标文件.pdf");
    doc("电气 LVSB 图纸.pdf");
    doc("暖通说明.pdf");
    doc("missing.pdf");
    doc("电气 disabled.pdf");
    doc("a.pdf", "C:\\Tender\\a.pdf");
    doc("Abc");
    doc("abc.pdf");
    doc("ghost.pdf");
    doc("unit.pdf", "/data/AHU/unit.pdf");
    doc("étude préliminaire.pdf");
    doc("技术规范.pdf");
    doc("甲.pdf");
    doc("scope.pdf", "/p/scope.pdf");
    // Matched before, matches nothing now: back to unclassified.
    doc("nothing.pdf", "",
        {.level = "discipline", .discipline_id = p_elec, .status = "auto_matched", .matched_rule_id = r_disc});
    // Classified by hand, also to "unclassified": never touched.
    doc("招标 manual.pdf", "",
        {.level = "discipline", .discipline_id = p_hvac, .status = "manual_confirmed", .source = "manual"});
    doc("电气 by hand.pdf", "", {.status = "unclassified", .source = "manual"});

    json answer = run(tpl, project);
    // One row for each doc call above, the untouched documents included. The loop below visits
    // just what was returned, so a document missing from the answer would otherwise go unnoticed.
    ASSERT_EQ(answer.size(), 17u);
    const Outcome unclassified{"unclassified", nullptr, nullptr, "unclassified", "auto", nullptr};
    // A conflict names neither a target nor a rule; the status alone sets it apart from
    // unclassified.
    const Outcome conflict{"unclassified", nullptr, nullptr, "conflict", "auto", nullptr};
    auto matched = [](const std::string& level, json d, json s, std::int64_t rule) {
        return Outcome{level, d, s, "auto_matched", "auto", rule};
    };
    // Keyed by file name, so the names given to doc have to stay distinct.
    std::map<std::string, Outcome> want = {
        {"招标文件.pdf", matched("project", nullptr, nullptr, r_proj)},
        {"电气 LVSB 图纸.pdf", matched("subdiscipline", p_elec, p_lvsb, r_sub)},
        {"暖通说明.pdf", conflict},
        {"missing.pdf", conflict},
        {"电气 disabled.pdf", matched("discipline", p_elec, nullptr, r_disc)},
        {"a.pdf", matched("project", nullptr, nullptr, r_path)},
        {"Abc", matched("discipline", p_elec, nullptr, r_equals)},
        {"abc.pdf", matched("discipline", p_hvac, nullptr, r_starts)},
        {"ghost.pdf", conflict},
        {"unit.pdf", matched("subdiscipline", p_hvac, p_ahu, r_ahu)},
        {"étude préliminaire.pdf", matched("discipline", p_elect, nullptr, r_split)},
        {"技术规范.pdf", matched("discipline", p_elect, nullptr, r_split)},
        {"甲.pdf", unclassified},
        {"scope.pdf", matched("discipline", p_elec, nullptr, r_scope_path)},
        {"nothing.pdf", unclassified},
        {"招标 manual.pdf", {"discipline", p_hvac, nullptr, "manual_confirmed", "manual", nullptr}},
        {"电气 by hand.pdf", {"unclassified", nullptr, nullptr, "unclassified", "manual", nullptr}},
    };
    for (const auto& d : answer) {
        auto it = want.find(d["file_name"]);
        // Has to be an ASSERT: the next line dereferences the iterator.
        ASSERT_NE(it, want.end()) << d["file_name"];
        expect_outcome(d, it->second);
    }
    (void)p_ahu_wrong;
    // The answer is the documents as stored, in import order.
    EXPECT_EQ(answer, t.ok("run_project_classification", {{"templateId", tpl}, {"projectId", project}}));
}

// Each match type against a keyword at the start of the text, inside it,
// at its end and as the whole text, in both scopes.
TEST_F(RuleEngineTest, EachMatchTypeByWhereTheKeywordStands) {
    // The field that the rule does not look at is kept free of the keyword, as "/t/x" or "a.pdf",
    // so a match made through the wrong field would show up as a failure.
    struct Case {
        std::string scope, type, file_name, file_path;
        bool matches;
    } cases[] = {
        {"file_name", "contains", "配电系统.pdf", "/t/x", true},
        {"file_name", "contains", "低压配电.pdf", "/t/x", true},
        {"file_name", "contains", "总配电", "/t/x", true},
        {"file_name", "contains", "配电", "/t/x", true},
        {"file_name", "contains", "配 电.pdf", "/t/x", false},
        {"file_name", "starts_with", "配电系统.pdf", "/t/x", true},
        {"file_name", "starts_with", "低压配电.pdf", "/t/x", false},
        {"file_name", "starts_with", "总配电", "/t/x", false},
        {"file_name", "starts_with", "配电", "/t/x", true},
        {"file_name", "equals", "配电系统.pdf", "/t/x", false},
        {"file_name", "equals", "低压配电.pdf", "/t/x", false},
        {"file_name", "equals", "总配电", "/t/x", false},
        {"file_name", "equals", "配电", "/t/x", true},
        {"relative_path", "contains", "a.pdf", "配电/a.pdf", true},
        {"relative_path", "contains", "a.pdf", "/t/配电/a.pdf", true},
        {"relative_path", "contains", "a.pdf", "/t/a/配电", true},
        {"relative_path", "starts_with", "a.pdf", "配电/a.pdf", true},
        {"relative_path", "starts_with", "a.pdf", "/t/配电/a.pdf", false},
        {"relative_path", "starts_with", "a.pdf", "/t/a/配电", false},
        {"relative_path", "equals", "a.pdf", "配电/a.pdf", false},
        {"relative_path", "equals", "a.pdf", "/t/a/配电", false},
        {"relative_path", "equals", "a.pdf", "配电", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope + " " + c.type + " " + c.file_name + " " + c.file_path);
        // A project and a template of their own for each case.
        auto p = f.project("case");
        // The project needs this counterpart: without it a match would end as a conflict at level
        // "unclassified", and the rows that expect a match would fail.
        f.discipline(p, "电气", 0);
        auto tp = f.template_();
        auto td = f.template_discipline(tp, "电气", 0);
        f.rule(tp, {.scope = c.scope, .type = c.type, .keywords = "配电", .level = "discipline", .discipline = td});
        f.document(p, {.file_name = c.file_name, .file_path = c.file_path});
        json answer = run(tp, p);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["classification_level"], std::string(c.matches ? "discipline" : "unclassified"));
    }
}

TEST_F(RuleEngineTest, NoRulesOrNoSuchTemplateUnclassifiesAllButTheHandClassified) {
    // The keyword occurs in "a.pdf", so the template does have a fitting rule, but a disabled one.
    f.rule(tpl, {.enabled = 0, .keywords = "a"});
    // Stored first but imported a day later than the other document. Finding it second in the
    // answer shows that the order follows the import time and not the insertion.
    auto hand = f.document(project, {.file_name = "hand.pdf",
                                     .imported_at = "2025-01-03T00:00:00Z",
                                     .level = "project",
                                     .status = "manual_confirmed",
                                     .source = "manual"});
    auto auto_doc = f.document(
        project,
        {.file_name = "a.pdf", .imported_at = "2025-01-02T00:00:00Z", .level = "project", .status = "auto_matched"});
    // A template without an enabled rule and an id that no template has are treated alike, as an
    // empty set of rules and not as an error.
    for (std::int64_t template_id : {tpl, std::int64_t{999999}}) {
        json answer = run(template_id, project);
        ASSERT_EQ(answer.size(), 2u);
        EXPECT_EQ(answer[0]["id"], auto_doc);
        expect_outcome(answer[0], {"unclassified", nullptr, nullptr, "unclassified", "auto", nullptr});
        EXPECT_EQ(answer[1]["id"], hand);
        expect_outcome(answer[1], {"project", nullptr, nullptr, "manual_confirmed", "manual", nullptr});
    }
    // An unknown project gives an empty array, again without an error.
    EXPECT_EQ(run(tpl, 999999), json::array());
}

TEST_F(RuleEngineTest, ChaptersAreNeverTouched) {
    // The keyword occurs in the document's name and in the chapter's, so a run that also went over
    // chapters would change s.
    f.rule(tpl, {.keywords = "a"});
    auto d = f.document(project, {.file_name = "a.pdf"});
    auto s = f.section(d, {"a 章", 1, 2});
    run(tpl, project);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sections WHERE id = ? AND classification_level = 'unclassified' AND "
                      "classification_source = 'manual'",
                      {s}),
              1);
    // Shows that the run did classify the document; otherwise an unchanged chapter would prove
    // nothing.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM source_documents WHERE id = ? AND classification_level = 'project'", {d}), 1);
}

// A write that fails part-way leaves every document as it was.
TEST_F(RuleEngineTest, AFailedWriteLeavesNoHalfClassifiedProject) {
    f.rule(tpl, {.keywords = "pdf"});
    // The import times are a day apart, which puts d2.pdf third of four, with documents on both
    // sides of the one that will fail.
    for (int i = 0; i < 4; ++i) {
        f.document(project, {.file_name = "d" + std::to_string(i) + ".pdf",
                             .imported_at = "2025-01-0" + std::to_string(i + 1) + "T00:00:00Z"});
    }
    // ABORT undoes the statement that fired the trigger but leaves the surrounding transaction
    // open. Updates made before it vanish only if the command rolls back.
    f.exec(
        "CREATE TRIGGER refuse_third BEFORE UPDATE ON source_documents WHEN OLD.file_name = 'd2.pdf' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(t.err("run_project_classification", {{"templateId", tpl}, {"projectId", project}}),
              "更新文档分类失败: 操作被数据库规则拒绝（触发器，数据库错误码 1811）");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM source_documents WHERE classification_level = 'unclassified' AND "
                      "classification_status = 'unclassified'"),
              4);
    // The same call succeeds once the trigger is gone, so the failed run has left nothing behind
    // that blocks a later one.
    f.exec("DROP TRIGGER refuse_third");
    run(tpl, project);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM source_documents WHERE classification_level = 'project'"), 4);
}
