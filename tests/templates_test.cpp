// Templates, their disciplines, subdisciplines, chapter-name patterns and
// classification rules, and the default template with its seed.
#include "support.hpp"

#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using qs::json;
using qs::test::TestApp;

namespace {

// The tail of the message for a broken foreign key. Tests put the command's own prefix in front of
// it and compare the whole text, so a change of wording in the application shows up here.
constexpr const char* kFkFailed = "关联的记录不存在或仍被引用（外键约束，数据库错误码 787）";

// Reads column 0 of the first row as an integer, so the query has to yield a row even when nothing
// matches, as COUNT(*) does.
std::int64_t count(TestApp& t, const std::string& sql, qs::sql::Params p = {}) { return t.pool().fetch_one(sql, p).i64(0); }

// Names need not be unique among templates, so several calls with the default name in one test
// give separate templates.
std::int64_t make_template(TestApp& t, const std::string& name = "T") {
    return t.ok("create_template", {{"name", name}})["id"].get<std::int64_t>();
}

std::int64_t add_discipline(TestApp& t, std::int64_t tpl, const std::string& name) {
    return t.ok("add_template_discipline", {{"templateId", tpl}, {"name", name}})["id"].get<std::int64_t>();
}

std::int64_t add_subdiscipline(TestApp& t, std::int64_t disc, const std::string& name) {
    return t.ok("add_template_subdiscipline", {{"templateDisciplineId", disc}, {"name", name}})["id"].get<std::int64_t>();
}

std::int64_t add_rule(TestApp& t, json args) {
    // A valid project-level rule except for templateId 0, which is a placeholder: callers pass the
    // real id in args.
    json base = {{"templateId", 0},         {"name", "r"},      {"matchScope", "file_name"},
                 {"matchType", "contains"}, {"keywords", "kw"}, {"targetLevel", "project"}};
    // Keys in args replace those of the base and new ones are added, so a caller names just what
    // differs, such as the target level and its ids.
    base.update(args);
    return t.ok("add_template_classification_rule", base)["id"].get<std::int64_t>();
}

// A project with one document that a rule matched, classified to a
// discipline; answers the document's id.
std::int64_t insert_matched_document(TestApp& t, std::int64_t rule_id, std::optional<std::int64_t> template_id = {}) {
    // The rows go straight into the tables, which sets the exact classification state without
    // running a matching step. They are written in the order project, discipline, document because
    // each later row holds the id of an earlier one. Without a template_id the project's column is
    // NULL.
    auto pool = t.pool();
    auto p = pool.execute(
        "INSERT INTO projects (name, description, created_at, updated_at, template_id) VALUES ('P', NULL, "
        "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', ?)",
        {template_id});
    auto d = pool.execute(
        "INSERT INTO disciplines (project_id, name, export_folder, sort_order) VALUES (?, '电气', NULL, 0)",
        {p.last_insert_id});
    auto doc = pool.execute(
        "INSERT INTO source_documents (project_id, file_path, file_name, page_count, file_size, md5, imported_at, "
        "classification_level, discipline_id, classification_status, classification_source, matched_rule_id) "
        "VALUES (?, '/x/a.pdf', 'a.pdf', 3, 10, 'm', '2025-01-01T00:00:00Z', 'discipline', ?, 'auto_matched', "
        "'auto', ?)",
        {p.last_insert_id, d.last_insert_id, rule_id});
    return doc.last_insert_id;
}

}  // namespace

// ---------------------------------------------------------------- templates

TEST(Templates, CreateStoresNameAndDescriptionAsSent) {
    TestApp t;
    struct Case {
        json args;
        json description;
    } cases[] = {
        {{{"name", "A"}}, nullptr},
        {{{"name", "B"}, {"description", nullptr}}, nullptr},
        {{{"name", "C"}, {"description", ""}}, ""},
        {{{"name", "  "}, {"description", "d"}}, "d"},
        {{{"name", ""}}, nullptr},
    };
    // Each case is checked twice, in the reply and in the stored row, so a reply that merely
    // echoes the arguments would not pass.
    for (const auto& c : cases) {
        json r = t.ok("create_template", c.args);
        EXPECT_EQ(r["name"], c.args["name"]);
        EXPECT_EQ(r["description"], c.description);
        ASSERT_TRUE(r["created_at"].is_string());
        // The stamp has the form 2025-01-01T00:00:00Z, which is 20 characters: whole seconds and
        // no fraction.
        EXPECT_EQ(r["created_at"].get<std::string>().size(), 20u);
        auto row = t.pool().fetch_one("SELECT name, description, created_at FROM templates WHERE id = ?",
                                      {r["id"].get<std::int64_t>()});
        EXPECT_EQ(row.get<std::string>("name"), c.args["name"].get<std::string>());
        // Tells NULL from an empty string: case C sends "" and must have a value in the column,
        // while A and B must have none.
        EXPECT_EQ(row.get<std::optional<std::string>>("description").has_value(), !c.description.is_null());
        EXPECT_EQ(row.get<std::string>("created_at"), r["created_at"].get<std::string>());
    }
    // A null name is an argument error, unlike the empty and blank names above, which are stored
    // as sent.
    EXPECT_NE(t.err("create_template", {{"name", nullptr}}).find("invalid args `name` for command `create_template`"),
              std::string::npos);
}

// Compares the order of keys in the reply text. The other tests compare parsed values, where a
// changed order would go unnoticed.
TEST(Templates, RepliesKeepTheRecordsKeyOrder) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    std::int64_t d = add_discipline(t, tpl, "D");
    std::int64_t s = add_subdiscipline(t, d, "S");
    // The reply text, as the page receives it.
    auto raw = [&](const char* name, json args) {
        // Runs the command function directly instead of through TestApp::call, because call()
        // returns a parsed value and the body text is needed here.
        auto fn = qs::app::find_command(name);
        EXPECT_NE(fn, nullptr);
        qs::shell::Reply r = qs::app::run_command(t.app(), fn, name, args);
        EXPECT_TRUE(r.ok) << r.body;
        return r.body;
    };
    auto keys_of = [](const std::string& body) {
        std::vector<std::string> keys;
        // The keys are read back through ojson, since the comparison needs them in the order of
        // the text.
        auto j = qs::ojson::parse(body);
        // For a list reply the first record stands for the rest, so the list must not be empty;
        // the rows added at the top of the test see to that.
        if (j.is_array()) j = j.at(0);
        for (auto& [k, v] : j.items()) keys.push_back(k);
        return keys;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys_of(raw("list_templates", json::object())), (Keys{"id", "name", "description", "created_at"}));
    EXPECT_EQ(keys_of(raw("list_template_disciplines", {{"templateId", tpl}})),
              (Keys{"id", "template_id", "name", "export_folder", "sort_order"}));
    EXPECT_EQ(keys_of(raw("update_template_subdiscipline", {{"id", s}, {"name", "S"}})),
              (Keys{"id", "template_discipline_id", "name", "sort_order"}));
    EXPECT_EQ(keys_of(raw("add_template_section_pattern",
                          {{"templateId", tpl}, {"nameKeyword", "k"}, {"sectionType", "project_level"}})),
              (Keys{"id", "template_id", "name_keyword", "section_type"}));
    EXPECT_EQ(keys_of(raw("add_template_classification_rule", {{"templateId", tpl},
                                                               {"name", "r"},
                                                               {"matchScope", "file_name"},
                                                               {"matchType", "contains"},
                                                               {"keywords", "k"},
                                                               {"targetLevel", "project"}})),
              (Keys{"id", "template_id", "name", "enabled", "priority", "match_scope", "match_type", "keywords",
                    "target_level", "target_template_discipline_id", "target_template_subdiscipline_id"}));
}

TEST(Templates, ListNewestFirstAndSameNameTwice) {
    TestApp t;
    EXPECT_EQ(t.ok("list_templates"), json::array());
    // These rows are inserted by SQL because create_template takes no date. Their insertion order,
    // old, new, mid, differs from the date order, so a listing by id would fail.
    auto pool = t.pool();
    pool.execute("INSERT INTO templates (name, description, created_at) VALUES ('old', NULL, '2024-01-01T00:00:00Z')");
    pool.execute("INSERT INTO templates (name, description, created_at) VALUES ('new', 'd', '2026-01-01T00:00:00Z')");
    pool.execute("INSERT INTO templates (name, description, created_at) VALUES ('mid', NULL, '2025-01-01T00:00:00Z')");
    json a = t.ok("create_template", {{"name", "same"}});
    json b = t.ok("create_template", {{"name", "same"}});
    EXPECT_NE(a["id"], b["id"]);
    json list = t.ok("list_templates");
    ASSERT_EQ(list.size(), 5u);
    // the two just created carry today's stamp and come first, then 2026, 2025, 2024
    EXPECT_EQ(list[0]["name"], "same");
    EXPECT_EQ(list[1]["name"], "same");
    EXPECT_EQ(list[2]["name"], "new");
    EXPECT_EQ(list[2]["description"], "d");
    EXPECT_EQ(list[3]["name"], "mid");
    EXPECT_EQ(list[4]["name"], "old");
    EXPECT_EQ(list[4]["description"], nullptr);
    // Both "same" templates may carry the same second, so their order between themselves is left
    // open; it is enough that one of the first two places holds the first one.
    EXPECT_TRUE(list[0] == a || list[1] == a);
}

// Two templates get like contents, one is deleted, and the counts then show both that its rows are
// gone and that the other's remain. A project and a document that refer to the deleted template
// and its rule must survive.
TEST(Templates, DeleteRemovesAllContentsAndUnbindsDependants) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    std::int64_t other = make_template(t, "other");
    std::int64_t d = add_discipline(t, tpl, "电气");
    std::int64_t s = add_subdiscipline(t, d, "UPS");
    t.ok("add_template_section_pattern", {{"templateId", tpl}, {"nameKeyword", "总则"}, {"sectionType", "project_level"}});
    // This rule points at the discipline and the subdiscipline as well as the template, and the
    // document below refers to it, so deleting the template has to deal with the whole chain of
    // references.
    std::int64_t rule = add_rule(t, {{"templateId", tpl},
                                     {"targetLevel", "subdiscipline"},
                                     {"targetTemplateDisciplineId", d},
                                     {"targetTemplateSubdisciplineId", s}});
    add_rule(t, {{"templateId", tpl}});
    // content of another template stays
    std::int64_t od = add_discipline(t, other, "电气");
    add_subdiscipline(t, od, "UPS");
    add_rule(t, {{"templateId", other}});
    t.ok("add_template_section_pattern", {{"templateId", other}, {"nameKeyword", "x"}, {"sectionType", "project_level"}});

    // Binds the document to the rule and its project to the template, the two references from
    // outside that must become NULL.
    std::int64_t doc = insert_matched_document(t, rule, tpl);

    EXPECT_EQ(t.ok("delete_template", {{"id", tpl}}), nullptr);

    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM templates WHERE id = ?", {tpl}), 0);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines WHERE template_id = ?", {tpl}), 0);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines WHERE template_discipline_id = ?", {d}), 0);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_section_patterns WHERE template_id = ?", {tpl}), 0);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_classification_rules WHERE template_id = ?", {tpl}), 0);
    // Without a filter by template the counts cover the whole table; the single row left in each
    // is the one made for the other template.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_section_patterns"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_classification_rules"), 1);

    auto row = t.pool().fetch_one(
        "SELECT matched_rule_id, classification_level, discipline_id, classification_status, classification_source, "
        "project_id FROM source_documents WHERE id = ?",
        {doc});
    // Just the link to the rule is cleared. Level, discipline, status and source stay, so a
    // document keeps its classification after the rule that gave it is gone.
    EXPECT_FALSE(row.get<std::optional<std::int64_t>>("matched_rule_id").has_value());
    EXPECT_EQ(row.get<std::string>("classification_level"), "discipline");
    EXPECT_TRUE(row.get<std::optional<std::int64_t>>("discipline_id").has_value());
    EXPECT_EQ(row.get<std::string>("classification_status"), "auto_matched");
    EXPECT_EQ(row.get<std::string>("classification_source"), "auto");
    auto project = t.pool().fetch_one("SELECT template_id FROM projects WHERE id = ?",
                                      {row.get<std::int64_t>("project_id")});
    EXPECT_FALSE(project.get<std::optional<std::int64_t>>("template_id").has_value());
    // The project's own disciplines are a separate table from the template's; the row inserted
    // with the document is still there.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM disciplines"), 1);

    // an id that names nothing
    EXPECT_EQ(t.ok("delete_template", {{"id", 99999}}), nullptr);
    // The delete with an unknown id succeeds without effect, and the other template is still
    // there.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM templates"), 1);
}

// ------------------------------------------------------- template disciplines

TEST(TemplateDisciplines, SortOrdersTakeOneMoreThanTheHighest) {
    // Three disciplines take 0, 1 and 2. With index 2 removed the highest left is 1, so the next
    // gets 2; with index 0 removed the highest is still 2, so the next gets 3 and the gap at 0
    // stays open.
    struct Case {
        int removed_index;
        std::int64_t next;
    } cases[] = {{2, 2}, {0, 3}};
    for (const auto& c : cases) {
        // A new application for each case, so the numbering starts at 0 again.
        TestApp t;
        std::int64_t tpl = make_template(t);
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 3; ++i) {
            json r = t.ok("add_template_discipline", {{"templateId", tpl}, {"name", "d" + std::to_string(i)}});
            EXPECT_EQ(r["sort_order"], i);
            ids.push_back(r["id"].get<std::int64_t>());
        }
        t.ok("delete_template_discipline", {{"id", ids[c.removed_index]}});
        json r = t.ok("add_template_discipline", {{"templateId", tpl}, {"name", "new"}});
        EXPECT_EQ(r["sort_order"], c.next);
    }
}

TEST(TemplateDisciplines, AddListAndDuplicateNames) {
    TestApp t;
    std::int64_t a = make_template(t, "a");
    std::int64_t b = make_template(t, "b");
    // The unknown key "x" is ignored: the command succeeds and the reply below has no trace of it.
    json r = t.ok("add_template_discipline", {{"templateId", a}, {"name", "Elec"}, {"exportFolder", "folder"}, {"x", 1}});
    EXPECT_EQ(r,
              json({{"id", r["id"]}, {"template_id", a}, {"name", "Elec"}, {"export_folder", "folder"}, {"sort_order", 0}}));
    EXPECT_EQ(t.err("add_template_discipline", {{"templateId", a}, {"name", "Elec"}}), "模板专业 'Elec' 已存在");
    // other template, other case, trailing blank, empty name: all distinct names
    t.ok("add_template_discipline", {{"templateId", b}, {"name", "Elec"}});
    json lower = t.ok("add_template_discipline", {{"templateId", a}, {"name", "elec"}, {"exportFolder", ""}});
    // An empty export folder is kept as an empty string and not turned into null, while the null
    // sent for "Elec " is listed as null.
    EXPECT_EQ(lower["export_folder"], "");
    t.ok("add_template_discipline", {{"templateId", a}, {"name", "Elec "}, {"exportFolder", nullptr}});
    t.ok("add_template_discipline", {{"templateId", a}, {"name", ""}});

    json list = t.ok("list_template_disciplines", {{"templateId", a}});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], r);
    EXPECT_EQ(list[1], lower);
    EXPECT_EQ(list[2]["name"], "Elec ");
    EXPECT_EQ(list[2]["export_folder"], nullptr);
    EXPECT_EQ(list[3]["name"], "");
    // The fourth stored discipline has order 3, so the refused duplicate in between used up no
    // number.
    EXPECT_EQ(list[3]["sort_order"], 3);

    // Listing for an unknown template gives an empty array, whereas adding to one fails on the
    // foreign key.
    EXPECT_EQ(t.ok("list_template_disciplines", {{"templateId", 4242}}), json::array());
    EXPECT_EQ(t.err("add_template_discipline", {{"templateId", 4242}, {"name", "x"}}),
              std::string("添加模板专业失败: ") + kFkFailed);
    EXPECT_NE(t.err("add_template_discipline", {{"templateId", a}, {"name", nullptr}}).find("invalid args `name`"),
              std::string::npos);
    // The id must be a JSON number; the text "1" is not converted.
    EXPECT_NE(t.err("add_template_discipline", {{"templateId", "1"}, {"name", "x"}}).find("invalid args `templateId`"),
              std::string::npos);
}

TEST(TemplateDisciplines, Update) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    std::int64_t other = make_template(t);
    std::int64_t first = add_discipline(t, tpl, "电气");
    // Starts with the export folder "hv", so the first case below can show that an update without
    // the key clears it.
    std::int64_t second = t.ok("add_template_discipline",
                               {{"templateId", tpl}, {"name", "暖通"}, {"exportFolder", "hv"}})["id"]
                              .get<std::int64_t>();
    add_discipline(t, other, "弱电");

    // keeping the own name passes; the export folder sent replaces the stored one
    json r = t.ok("update_template_discipline", {{"id", first}, {"name", "电气"}, {"exportFolder", "E"}});
    EXPECT_EQ(r, json({{"id", first}, {"template_id", tpl}, {"name", "电气"}, {"export_folder", "E"}, {"sort_order", 0}}));

    // The cases run one after another on the same row. Leaving exportFolder out and sending null
    // have the same result, a stored null, so a caller who wants to keep the folder must send it
    // again; an empty string is stored as such.
    struct Case {
        json folder;
        bool send;  // whether the key is sent at all
        json stored;
    } cases[] = {{nullptr, false, nullptr}, {nullptr, true, nullptr}, {"", true, ""}, {"X", true, "X"}};
    for (const auto& c : cases) {
        json args = {{"id", second}, {"name", "暖通2"}};
        if (c.send) args["exportFolder"] = c.folder;
        json u = t.ok("update_template_discipline", args);
        EXPECT_EQ(u["export_folder"], c.stored);
        EXPECT_EQ(u["sort_order"], 1);
        EXPECT_EQ(u["template_id"], tpl);
        // Index 1 is the second discipline, whose sort order of 1 is not touched by updates. The
        // listing is compared with the reply to show that the reply matches what was stored.
        json listed = t.ok("list_template_disciplines", {{"templateId", tpl}})[1];
        EXPECT_EQ(listed, u);
    }

    // The check for duplicates leaves out the row itself, as the first update showed, but still
    // finds the first discipline of the same template.
    EXPECT_EQ(t.err("update_template_discipline", {{"id", second}, {"name", "电气"}}), "模板专业 '电气' 已存在");
    // the name of a discipline in another template is free
    t.ok("update_template_discipline", {{"id", second}, {"name", "弱电"}});
    // An update of an unknown id is an error, while a delete of one succeeds with null.
    EXPECT_EQ(t.err("update_template_discipline", {{"id", 99999}, {"name", "x"}}), "模板专业不存在");
    EXPECT_EQ(t.ok("delete_template_discipline", {{"id", 99999}}), nullptr);
}

// The deleted discipline has a subdiscipline and two rules that refer to it; beside them stand
// another discipline with its own subdiscipline and a project-level rule, which must be the single
// rows left in their tables.
TEST(TemplateDisciplines, DeleteCascadesToSubdisciplinesAndRules) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    std::int64_t d = add_discipline(t, tpl, "电气");
    std::int64_t keep = add_discipline(t, tpl, "暖通");
    std::int64_t s = add_subdiscipline(t, d, "UPS");
    add_subdiscipline(t, keep, "AHU");
    std::int64_t r1 = add_rule(t, {{"templateId", tpl}, {"targetLevel", "discipline"}, {"targetTemplateDisciplineId", d}});
    add_rule(t, {{"templateId", tpl},
                 {"targetLevel", "subdiscipline"},
                 {"targetTemplateDisciplineId", d},
                 {"targetTemplateSubdisciplineId", s}});
    add_rule(t, {{"templateId", tpl}});
    // Refers to r1, a rule that disappears with the discipline; the document itself must stay and
    // merely lose the link.
    std::int64_t doc = insert_matched_document(t, r1);

    t.ok("delete_template_discipline", {{"id", d}});
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_classification_rules"), 1);
    EXPECT_EQ(count(t,
                    "SELECT COUNT(*) FROM source_documents WHERE id = ? AND matched_rule_id IS NULL AND "
                    "classification_status = 'auto_matched'",
                    {doc}),
              1);
}

// ---------------------------------------------------- template subdisciplines

TEST(TemplateSubdisciplines, SortOrdersTakeOneMoreThanTheHighest) {
    // The same numbering as for disciplines, here counted within one discipline: from 0, 1, 2,
    // removing the last gives 2 again and removing the first gives 3.
    struct Case {
        int removed_index;
        std::int64_t next;
    } cases[] = {{2, 2}, {0, 3}};
    for (const auto& c : cases) {
        TestApp t;
        std::int64_t d = add_discipline(t, make_template(t), "D");
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 3; ++i) {
            json r = t.ok("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", "s" + std::to_string(i)}});
            EXPECT_EQ(r["sort_order"], i);
            ids.push_back(r["id"].get<std::int64_t>());
        }
        t.ok("delete_template_subdiscipline", {{"id", ids[c.removed_index]}});
        EXPECT_EQ(t.ok("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", "n"}})["sort_order"], c.next);
    }
}

TEST(TemplateSubdisciplines, AddListUpdate) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    std::int64_t d = add_discipline(t, tpl, "D");
    std::int64_t e = add_discipline(t, tpl, "E");
    json ups = t.ok("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", "UPS"}});
    EXPECT_EQ(ups, json({{"id", ups["id"]}, {"template_discipline_id", d}, {"name", "UPS"}, {"sort_order", 0}}));
    // Names are compared exactly within a discipline: a second "UPS" is refused, while "ups", "UPS
    // " and the empty name that follow are accepted.
    EXPECT_EQ(t.err("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", "UPS"}}),
              "模板子专业 'UPS' 已存在");
    t.ok("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", "ups"}});
    t.ok("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", "UPS "}});
    t.ok("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", ""}});
    // The same name under another discipline is no duplicate.
    std::int64_t other = add_subdiscipline(t, e, "UPS");

    // equal sort orders are listed by id
    auto pool = t.pool();
    // Written by SQL to get a sort order that the command would not give. It ties with UPS at 0
    // and has the higher id, so the list reads UPS, z, ups, "UPS ", and the empty name.
    auto late = pool.execute(
        "INSERT INTO template_subdisciplines (template_discipline_id, name, sort_order) VALUES (?, 'z', 0)", {d});
    json list = t.ok("list_template_subdisciplines", {{"templateDisciplineId", d}});
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], ups);
    EXPECT_EQ(list[1]["id"], late.last_insert_id);
    EXPECT_EQ(list[2]["name"], "ups");
    EXPECT_EQ(list[3]["name"], "UPS ");
    EXPECT_EQ(list[4]["name"], "");

    std::int64_t ups_id = ups["id"].get<std::int64_t>();
    // A rename to its own name passes and returns the unchanged record.
    EXPECT_EQ(t.ok("update_template_subdiscipline", {{"id", ups_id}, {"name", "UPS"}}), ups);
    EXPECT_EQ(t.err("update_template_subdiscipline", {{"id", ups_id}, {"name", "ups"}}), "模板子专业 'ups' 已存在");
    // The refused rename must leave the stored row as it was.
    EXPECT_EQ(t.ok("list_template_subdisciplines", {{"templateDisciplineId", d}})[0], ups);
    // "ups" is taken under D, but this row belongs to E, so the name is free for it.
    json renamed = t.ok("update_template_subdiscipline", {{"id", other}, {"name", "ups"}});
    EXPECT_EQ(renamed, json({{"id", other}, {"template_discipline_id", e}, {"name", "ups"}, {"sort_order", 0}}));
    EXPECT_EQ(t.err("update_template_subdiscipline", {{"id", 99999}, {"name", "x"}}), "模板子专业不存在");
    EXPECT_EQ(t.ok("delete_template_subdiscipline", {{"id", 99999}}), nullptr);

    EXPECT_EQ(t.ok("list_template_subdisciplines", {{"templateDisciplineId", 99999}}), json::array());
    EXPECT_EQ(t.err("add_template_subdiscipline", {{"templateDisciplineId", 99999}, {"name", "x"}}),
              std::string("添加模板子专业失败: ") + kFkFailed);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines WHERE template_discipline_id = 99999"), 0);
    // 1.0 is refused although its value is whole: the id must be written as an integer.
    EXPECT_NE(t.err("add_template_subdiscipline", {{"templateDisciplineId", 1.0}, {"name", "x"}})
                  .find("invalid args `templateDisciplineId`"),
              std::string::npos);
    EXPECT_NE(t.err("update_template_subdiscipline", {{"id", ups_id}, {"name", 3}}).find("invalid args `name`"),
              std::string::npos);
}

TEST(TemplateSubdisciplines, DeleteRemovesRulesTargetingIt) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    std::int64_t d = add_discipline(t, tpl, "D");
    std::int64_t s = add_subdiscipline(t, d, "S");
    std::int64_t rule = add_rule(t, {{"templateId", tpl},
                                     {"targetLevel", "subdiscipline"},
                                     {"targetTemplateDisciplineId", d},
                                     {"targetTemplateSubdisciplineId", s}});
    // Targets the parent discipline and not the subdiscipline, so it is the one rule that must
    // outlive the delete.
    add_rule(t, {{"templateId", tpl}, {"targetLevel", "discipline"}, {"targetTemplateDisciplineId", d}});
    std::int64_t doc = insert_matched_document(t, rule);
    EXPECT_EQ(t.ok("delete_template_subdiscipline", {{"id", s}}), nullptr);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_classification_rules"), 1);
    // The document keeps its level and discipline and loses just the reference to the deleted
    // rule.
    EXPECT_EQ(count(t,
                    "SELECT COUNT(*) FROM source_documents WHERE id = ? AND matched_rule_id IS NULL AND "
                    "classification_level = 'discipline' AND discipline_id IS NOT NULL",
                    {doc}),
              1);
}

// ------------------------------------------------------ chapter-name patterns

TEST(TemplateSectionPatterns, AddAndList) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    EXPECT_EQ(t.ok("list_template_section_patterns", {{"templateId", tpl}}), json::array());
    std::vector<json> added;
    // The same keyword is added four times and discipline_specific comes twice, so neither keyword
    // nor the pair of keyword and type has to be unique. The blanks around the keyword are kept.
    for (const char* type : {"project_level", "discipline_shared", "discipline_specific", "discipline_specific"}) {
        added.push_back(
            t.ok("add_template_section_pattern", {{"templateId", tpl}, {"nameKeyword", " 总则 "}, {"sectionType", type}}));
    }
    added.push_back(
        t.ok("add_template_section_pattern", {{"templateId", tpl}, {"nameKeyword", ""}, {"sectionType", "project_level"}}));
    EXPECT_EQ(
        added[0],
        json({{"id", added[0]["id"]}, {"template_id", tpl}, {"name_keyword", " 总则 "}, {"section_type", "project_level"}}));
    EXPECT_NE(added[2]["id"], added[3]["id"]);
    json list = t.ok("list_template_section_patterns", {{"templateId", tpl}});
    ASSERT_EQ(list.size(), added.size());
    // Looks for each added record anywhere in the list, so the order of the listing is left open.
    for (const auto& a : added) EXPECT_NE(std::find(list.begin(), list.end(), a), list.end()) << a.dump();

    // These types are stopped by the table's CHECK constraint and not by a check in the command,
    // hence the database error text. The capital in "Project_level" shows that case counts.
    for (const char* bad : {"unassigned", "Project_level", ""}) {
        std::string e = t.err("add_template_section_pattern",
                              {{"templateId", tpl}, {"nameKeyword", "k"}, {"sectionType", bad}});
        // rfind with position 0 tests for a prefix, so whatever follows the closing bracket may
        // vary.
        EXPECT_EQ(e.rfind("添加模板章节模式失败: 数据不符合检查规则（CHECK 约束，数据库错误码 275）", 0), 0u) << e;
    }
    EXPECT_EQ(t.err("add_template_section_pattern",
                    {{"templateId", 99999}, {"nameKeyword", "k"}, {"sectionType", "project_level"}}),
              std::string("添加模板章节模式失败: ") + kFkFailed);
    EXPECT_EQ(t.ok("list_template_section_patterns", {{"templateId", 99999}}), json::array());
    // Four from the loop and one with an empty keyword; the refused adds left no rows.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_section_patterns"), 5);
}

// ------------------------------------------------------- classification rules

namespace {

// Two templates laid out for the target checks: s lies under d and s2_under_d2 under d2, both in
// tpl, while other_d has the same name as d but belongs to other_tpl. This gives ids that exist
// and yet do not fit together. The application t is the first member, so it is built before the
// constructor's body uses it.
struct RuleFixture {
    TestApp t;
    std::int64_t tpl, other_tpl, d, d2, other_d, s, s2_under_d2;
    RuleFixture() {
        tpl = make_template(t, "rules");
        other_tpl = make_template(t, "other");
        d = add_discipline(t, tpl, "电气");
        d2 = add_discipline(t, tpl, "暖通");
        other_d = add_discipline(t, other_tpl, "电气");
        s = add_subdiscipline(t, d, "UPS");
        s2_under_d2 = add_subdiscipline(t, d2, "AHU");
    }
    // A rule that passes every check and has no targets, so that in a test case a refusal comes
    // from what the case changed.
    json base() const {
        return {{"templateId", tpl},       {"name", "rule"},    {"matchScope", "file_name"},
                {"matchType", "contains"}, {"keywords", "UPS"}, {"targetLevel", "project"}};
    }
    // Lays extra over base(). The text "<absent>" removes a key, whereas null is sent as null,
    // which lets a case tell a missing argument from an empty one. A rule whose real value is that
    // text cannot be written this way.
    json with(json extra) const {
        json b = base();
        for (auto& [k, v] : extra.items()) {
            if (v.is_string() && v.get<std::string>() == "<absent>")
                b.erase(k);
            else
                b[k] = v;
        }
        return b;
    }
};

}  // namespace

TEST(TemplateClassificationRules, DefaultsAndReply) {
    RuleFixture f;
    // The keywords come back with their blanks and newline, so they are stored as sent even though
    // blank-only keywords are refused. The name may be empty.
    json r = f.t.ok("add_template_classification_rule", f.with({{"keywords", "  UPS, 不间断 \n"}, {"name", ""}}));
    EXPECT_EQ(r, json({{"id", r["id"]},
                       {"template_id", f.tpl},
                       {"name", ""},
                       {"enabled", 1},
                       {"priority", 50},
                       {"match_scope", "file_name"},
                       {"match_type", "contains"},
                       {"keywords", "  UPS, 不间断 \n"},
                       {"target_level", "project"},
                       {"target_template_discipline_id", nullptr},
                       {"target_template_subdiscipline_id", nullptr}}));
    // Null for enabled and priority gives the same defaults, 1 and 50, as leaving them out.
    json n = f.t.ok("add_template_classification_rule", f.with({{"enabled", nullptr}, {"priority", nullptr}}));
    EXPECT_EQ(n["enabled"], 1);
    EXPECT_EQ(n["priority"], 50);
    // Values away from the defaults: a disabled rule with a negative priority. Neither the 0 nor
    // the -7 may be taken for a missing value.
    json z = f.t.ok("add_template_classification_rule", f.with({{"enabled", 0},
                                                                {"priority", -7},
                                                                {"matchScope", "relative_path"},
                                                                {"matchType", "equals"},
                                                                {"targetLevel", "subdiscipline"},
                                                                {"targetTemplateDisciplineId", f.d},
                                                                {"targetTemplateSubdisciplineId", f.s}}));
    EXPECT_EQ(z["enabled"], 0);
    EXPECT_EQ(z["priority"], -7);
    EXPECT_EQ(z["target_template_subdiscipline_id"], f.s);
    json listed = f.t.ok("list_template_classification_rules", {{"templateId", f.tpl}});
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], r);
    // r and n share priority 50 and z has -7, so z is last even before ids matter; between r and n
    // the lower id comes first.
    EXPECT_EQ(listed[2], z);
}

TEST(TemplateClassificationRules, RefusalsInCheckOrder) {
    RuleFixture f;
    // Cases with several faults pin down the order of the checks: enabled, match_scope,
    // match_type, the target level with the ids it needs or forbids, keywords, the target
    // discipline, the target subdiscipline, and last the insert with its foreign key. Each case
    // expects the text of the first check that fails, so moving a check changes the result.
    struct Case {
        const char* what;
        json extra;
        std::string text;
    } cases[] = {
        {"enabled 2", {{"enabled", 2}}, "enabled 只能为 0 或 1"},
        {"enabled -1", {{"enabled", -1}}, "enabled 只能为 0 或 1"},
        {"all faults at once",
         {{"enabled", 5}, {"matchScope", "File_name"}, {"keywords", "   "}, {"targetLevel", "x"}},
         "enabled 只能为 0 或 1"},
        {"scope case", {{"matchScope", "File_name"}}, "match_scope 无效"},
        {"scope blank", {{"matchScope", " file_name"}}, "match_scope 无效"},
        {"scope before type", {{"matchScope", "path"}, {"matchType", "regex"}}, "match_scope 无效"},
        {"type", {{"matchType", "Contains"}}, "match_type 无效"},
        {"type before level", {{"matchType", "equals "}, {"targetLevel", "x"}}, "match_type 无效"},
        {"discipline without D",
         {{"targetLevel", "discipline"}, {"targetTemplateSubdisciplineId", f.s}},
         "专业级规则必须提供目标模板专业"},
        {"discipline with S",
         {{"targetLevel", "discipline"}, {"targetTemplateDisciplineId", f.d}, {"targetTemplateSubdisciplineId", f.s}},
         "专业级规则不能提供目标模板子专业"},
        {"subdiscipline without S",
         {{"targetLevel", "subdiscipline"}, {"targetTemplateDisciplineId", f.d}},
         "子专业级规则必须提供目标模板专业和子专业"},
        {"subdiscipline without D",
         {{"targetLevel", "subdiscipline"}, {"targetTemplateSubdisciplineId", f.s}},
         "子专业级规则必须提供目标模板专业和子专业"},
        {"level", {{"targetLevel", "Project"}}, "target_level 无效"},
        {"level before keywords", {{"targetLevel", ""}, {"keywords", ""}}, "target_level 无效"},
        {"keywords empty", {{"keywords", ""}}, "keywords 不能为空"},
        {"keywords blanks", {{"keywords", " \t\r\n\v\f"}}, "keywords 不能为空"},
        {"keywords ideographic", {{"keywords", "\u3000\u3000"}}, "keywords 不能为空"},
        {"keywords next line, nbsp, narrow nbsp",
         {{"keywords", "\u0085\u00a0\u202f\u2028\u205f\u1680\u2000\u200a"}},
         "keywords 不能为空"},
        {"keywords before target", {{"keywords", "\u3000"}, {"targetTemplateDisciplineId", 99999}}, "keywords 不能为空"},
        {"D of another template",
         {{"targetLevel", "discipline"}, {"targetTemplateDisciplineId", f.other_d}},
         "目标模板专业不存在"},
        {"D missing", {{"targetLevel", "discipline"}, {"targetTemplateDisciplineId", 99999}}, "目标模板专业不存在"},
        {"D checked before S",
         {{"targetTemplateDisciplineId", 99999}, {"targetTemplateSubdisciplineId", 99999}},
         "目标模板专业不存在"},
        {"S missing",
         {{"targetLevel", "subdiscipline"}, {"targetTemplateDisciplineId", f.d}, {"targetTemplateSubdisciplineId", 99999}},
         "目标模板子专业不存在"},
        {"S under another D",
         {{"targetLevel", "subdiscipline"},
          {"targetTemplateDisciplineId", f.d},
          {"targetTemplateSubdisciplineId", f.s2_under_d2}},
         "目标模板子专业不属于指定模板专业"},
        {"project with S alone", {{"targetTemplateSubdisciplineId", f.s}}, "目标模板子专业不属于指定模板专业"},
        {"template missing", {{"templateId", 99999}}, std::string("添加模板分类规则失败: ") + kFkFailed},
        {"template missing with D",
         {{"templateId", 99999}, {"targetLevel", "discipline"}, {"targetTemplateDisciplineId", f.d}},
         "目标模板专业不存在"},
    };
    // Two cases need a second look. A subdiscipline sent without a discipline at project level is
    // refused as not belonging to it. With an unknown template and f.d, the discipline exists but
    // is not one of that template, so the target check answers before the foreign key can.
    for (const auto& c : cases) EXPECT_EQ(f.t.err("add_template_classification_rule", f.with(c.extra)), c.text) << c.what;
    // None of the refused calls may have left a row behind.
    EXPECT_EQ(count(f.t, "SELECT COUNT(*) FROM template_classification_rules"), 0);

    // argument errors come before any check
    EXPECT_NE(f.t.err("add_template_classification_rule", f.with({{"enabled", true}})).find("invalid args `enabled`"),
              std::string::npos);
    // Enabled is 9 here, which would be refused too, but the missing key is reported first because
    // arguments are read before the values are judged.
    EXPECT_NE(f.t.err("add_template_classification_rule", f.with({{"keywords", "<absent>"}, {"enabled", 9}}))
                  .find("invalid args `keywords` for command `add_template_classification_rule`: command "
                        "add_template_classification_rule missing required key keywords"),
              std::string::npos);
}

TEST(TemplateClassificationRules, AcceptedEdgeCases) {
    RuleFixture f;
    // The counterpart of the refusals: inputs close to a limit that must pass. A zero-width space
    // and a byte order mark count as text, separators alone count as keywords, and a project-level
    // rule may carry targets as long as they fit together.
    struct Case {
        const char* what;
        json extra;
    } cases[] = {
        {"zero-width space is not blank", {{"keywords", "\u200b"}}},
        {"byte order mark is not blank", {{"keywords", "\ufeff"}}},
        {"only separators", {{"keywords", ",;,"}}},
        {"project with D and S", {{"targetTemplateDisciplineId", f.d}, {"targetTemplateSubdisciplineId", f.s}}},
        {"project with D", {{"targetTemplateDisciplineId", f.d}}},
        {"discipline", {{"targetLevel", "discipline"}, {"targetTemplateDisciplineId", f.d2}}},
        {"starts_with", {{"matchType", "starts_with"}}},
    };
    for (const auto& c : cases) {
        // Uses call and not ok, so that the failing case can be named and the test stopped before
        // the reply is read.
        auto r = f.t.call("add_template_classification_rule", f.with(c.extra));
        ASSERT_TRUE(r.ok) << c.what << ": " << r.err;
        for (const char* k : {"keywords", "targetTemplateDisciplineId", "targetTemplateSubdisciplineId"}) {
            // Arguments are in camel case and records in snake case, so the key is translated
            // before the two are compared.
            std::string snake = k == std::string("keywords")                     ? "keywords"
                                : k == std::string("targetTemplateDisciplineId") ? "target_template_discipline_id"
                                                                                 : "target_template_subdiscipline_id";
            // A target that the case does not send falls back to null here, which is what the
            // record must hold for it.
            json sent = f.with(c.extra).value(k, json(nullptr));
            EXPECT_EQ(r.value[snake], sent) << c.what << " " << k;
        }
    }
}

TEST(TemplateClassificationRules, ListedByPriorityThenId) {
    RuleFixture f;
    auto pool = f.t.pool();
    // ids chosen so that the later id has the same priority
    auto insert = [&](std::int64_t id, std::int64_t priority, std::int64_t enabled) {
        // The helper takes the priority before enabled, but the columns list enabled first, so the
        // two are swapped in the bound values. Mixing them up would still insert valid-looking
        // rows for some calls.
        pool.execute(
            "INSERT INTO template_classification_rules (id, template_id, name, enabled, priority, match_scope, "
            "match_type, keywords, target_level) VALUES (?, ?, 'r', ?, ?, 'file_name', 'contains', 'k', 'project')",
            {id, f.tpl, enabled, priority});
    };
    // 7 is inserted before 3 at the same priority, so a listing in order of insertion would differ
    // from one by id.
    insert(7, 50, 1);
    insert(3, 50, 0);
    insert(5, 10, 1);
    insert(9, -5, 0);
    // It has the highest priority of all the rules here but belongs to the other template, so it
    // would come first if the filter were lost.
    add_rule(f.t, {{"templateId", f.other_tpl}, {"priority", 100}});
    json list = f.t.ok("list_template_classification_rules", {{"templateId", f.tpl}});
    std::vector<std::int64_t> ids;
    for (const auto& r : list) ids.push_back(r["id"].get<std::int64_t>());
    // Priority goes downwards and ids upwards within it: 3 and 7 at 50, then 5 at 10, then 9 at
    // -5.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 7, 5, 9}));
    // Rule 3 is disabled and still listed first; being disabled affects neither the listing nor
    // the order.
    EXPECT_EQ(list[0]["enabled"], 0);
    EXPECT_EQ(f.t.ok("list_template_classification_rules", {{"templateId", 99999}}), json::array());
}

// --------------------------------------------------------- default template

namespace {

// One discipline of the expected seed with its subdisciplines. The name serves as the expected
// export folder too.
struct SeedEntry {
    std::string name;
    std::vector<std::string> subs;
};

// The expected seed, written out separately so that the tests do not take it from the application.
// Order matters, as sort orders are checked against positions. The lists hold 8, 6, 6, 5, 6 and 4
// names, 35 together, a number that other tests use as a literal; a change here has to be carried
// over to them.
const std::vector<SeedEntry>& seed() {
    static const std::vector<SeedEntry> s = {
        {"电气", {"Transformer", "MVSB", "LVSB", "UPS", "Generator", "Busduct", "ATS", "Power Monitoring"}},
        {"暖通", {"Chiller", "Cooling Tower", "Precision AC", "AHU", "Pump Set", "BMS"}},
        {"消防",
         {"Fire Alarm Panel", "Gas Suppression Panel", "Fire Pump", "Sprinkler Pump", "Hydrant Pump", "Smoke Control"}},
        {"给排水", {"Domestic Water Pump", "Drainage Pump", "Sewage Lift", "Water Tank", "Sump Pump"}},
        {"弱电", {"BMS", "CCTV", "Access Control", "Structured Cabling", "DCIM", "PA/BA"}},
        {"建筑", {"Firestopping", "Raised Floor", "Cable Trays", "Doors & Hardware"}},
    };
    return s;
}

// The template's disciplines with their subdisciplines, in list order:
// [{discipline record, "subs": [subdiscipline records]}].
json dump_template(TestApp& t, std::int64_t tpl) {
    // Goes through the list commands, so the dump has their order. The records include ids and
    // sort orders, which makes two equal dumps proof that no row was replaced by a like one.
    json out = json::array();
    for (auto& d : t.ok("list_template_disciplines", {{"templateId", tpl}})) {
        json subs = t.ok("list_template_subdisciplines", {{"templateDisciplineId", d["id"]}});
        out.push_back({{"d", d}, {"subs", subs}});
    }
    return out;
}

// Checks that the template holds exactly the seed, in seed order, its
// disciplines numbered from `first_sort_order`.
void expect_exact_seed(TestApp& t, std::int64_t tpl, std::int64_t first_sort_order = 0) {
    json dump = dump_template(t, tpl);
    // A failed ASSERT leaves this helper but not the test that called it; here it keeps the loop
    // from reading past the end of the dump.
    ASSERT_EQ(dump.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& entry = seed()[i];
        EXPECT_EQ(dump[i]["d"]["name"], entry.name);
        EXPECT_EQ(dump[i]["d"]["export_folder"], entry.name);
        // Disciplines count on from first_sort_order: with 1, the six get 1 to 6. Subdisciplines
        // start at 0 within their discipline regardless.
        EXPECT_EQ(dump[i]["d"]["sort_order"], first_sort_order + static_cast<std::int64_t>(i));
        ASSERT_EQ(dump[i]["subs"].size(), entry.subs.size()) << entry.name;
        for (std::size_t j = 0; j < entry.subs.size(); ++j) {
            EXPECT_EQ(dump[i]["subs"][j]["name"], entry.subs[j]);
            EXPECT_EQ(dump[i]["subs"][j]["sort_order"], j);
        }
    }
}

std::int64_t discipline_id(TestApp& t, std::int64_t tpl, const std::string& name) {
    // Matches the exact name, so "暖通" does not find "暖通 ". The template must hold the discipline,
    // as one row is read without a check.
    auto row = t.pool().fetch_one("SELECT id FROM template_disciplines WHERE template_id = ? AND name = ?", {tpl, name});
    return row.i64(0);
}

}  // namespace

TEST(DefaultTemplate, CreatedAndSeededOnEmptyDatabase) {
    TestApp t;
    json tpl = t.ok("ensure_default_template");
    EXPECT_EQ(tpl["name"], "数据中心机电");
    EXPECT_EQ(tpl["description"], "预置数据中心机电专业和子专业结构");
    // The list must equal an array of exactly this record, so no second template was made along
    // with it.
    EXPECT_EQ(t.ok("list_templates"), json::array({tpl}));
    std::int64_t id = tpl["id"].get<std::int64_t>();
    expect_exact_seed(t, id);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines"), 6);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines"), 35);
    // BMS belongs to both 暖通 and 弱电, so a seed that treated subdiscipline names as unique across
    // disciplines would lose one.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines WHERE name = 'BMS'"), 2);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_classification_rules"), 0);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_section_patterns"), 0);

    json before = dump_template(t, id);
    // The second call finds the template and returns the same record, including id and creation
    // stamp.
    EXPECT_EQ(t.ok("ensure_default_template"), tpl);
    EXPECT_EQ(dump_template(t, id), before);  // same ids, nothing added
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM templates"), 1);
}

// Damages the seeded template in several ways, calls ensure_default_template again and checks
// three things: what is missing comes back, what the user changed stays, and the groups named
// exactly EL and MVAC go.
TEST(DefaultTemplate, RepairsADamagedTemplate) {
    TestApp t;
    std::int64_t tpl = t.ok("ensure_default_template")["id"].get<std::int64_t>();
    json original = dump_template(t, tpl);

    // 消防 deleted; 暖通 renamed; UPS removed from 电气 and "ups" added; 电气's
    // export folder changed; legacy groups and look-alikes added.
    std::int64_t fire = discipline_id(t, tpl, "消防");
    std::int64_t hvac = discipline_id(t, tpl, "暖通");
    std::int64_t elec = discipline_id(t, tpl, "电气");
    t.ok("delete_template_discipline", {{"id", fire}});
    // The trailing blank makes this a different name, so the repair must treat 暖通 as missing and
    // leave this row alone. The folder is sent again because an update without it would store
    // null.
    t.ok("update_template_discipline", {{"id", hvac}, {"name", "暖通 "}, {"exportFolder", "暖通"}});
    auto ups = t.pool().fetch_one("SELECT id FROM template_subdisciplines WHERE template_discipline_id = ? AND name = 'UPS'",
                                  {elec});
    t.ok("delete_template_subdiscipline", {{"id", ups.i64(0)}});
    // Eight subdisciplines had orders 0 to 7. Removing UPS, which had 3, leaves 7 as the highest,
    // so "ups" gets 8.
    add_subdiscipline(t, elec, "ups");
    t.ok("update_template_discipline", {{"id", elec}, {"name", "电气"}, {"exportFolder", "Electrical"}});

    // After 消防 is deleted the highest sort order is still 5, so the five disciplines added from
    // here on get 6 to 10: EL, MVAC, el, "MVAC " and 自定义.
    std::int64_t el = add_discipline(t, tpl, "EL");
    std::int64_t el_sub = add_subdiscipline(t, el, "Old");
    std::int64_t el_rule = add_rule(
        t, {{"templateId", tpl}, {"targetLevel", "discipline"}, {"targetTemplateDisciplineId", el}});
    add_rule(t, {{"templateId", tpl},
                 {"targetLevel", "subdiscipline"},
                 {"targetTemplateDisciplineId", el},
                 {"targetTemplateSubdisciplineId", el_sub}});
    // A rule on 电气, a discipline that is repaired but not replaced, so the rule must survive with
    // its id.
    std::int64_t kept_rule = add_rule(
        t, {{"templateId", tpl}, {"targetLevel", "discipline"}, {"targetTemplateDisciplineId", elec}});
    // Refers to a rule on EL, so removing that group must clear the document's link and keep the
    // document.
    std::int64_t doc = insert_matched_document(t, el_rule);
    add_discipline(t, tpl, "MVAC");
    std::int64_t lower_el = add_discipline(t, tpl, "el");
    std::int64_t mvac_blank = add_discipline(t, tpl, "MVAC ");
    std::int64_t custom = add_discipline(t, tpl, "自定义");
    add_subdiscipline(t, custom, "Mine");
    // Taken after the damage and before the repair, as the reference for the rows that must not
    // change.
    json before = dump_template(t, tpl);

    json answered = t.ok("ensure_default_template");
    EXPECT_EQ(answered["id"], tpl);

    json after = dump_template(t, tpl);
    std::vector<std::string> names;
    for (const auto& x : after) names.push_back(x["d"]["name"].get<std::string>());
    // EL and MVAC have left the list, the surviving rows keep their places, and the two restored
    // disciplines stand at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"电气", "暖通 ", "给排水", "弱电", "建筑", "el", "MVAC ", "自定义", "暖通",
                                               "消防"}));

    // untouched rows keep their ids and fields
    for (const auto& b : before) {
        const std::string name = b["d"]["name"];
        if (name == "EL" || name == "MVAC") continue;
        // Rows are matched by id and not by position, because the removed groups shift the
        // positions.
        auto it = std::find_if(after.begin(), after.end(), [&](const json& a) { return a["d"]["id"] == b["d"]["id"]; });
        ASSERT_NE(it, after.end()) << name;
        EXPECT_EQ((*it)["d"], b["d"]);
        // 电气 is left out since its subdisciplines do change: UPS is added. For the others, ids
        // included, they must be the same.
        if (name != "电气") {
            EXPECT_EQ((*it)["subs"], b["subs"]) << name;
        }
    }
    // 电气 keeps its export folder and "ups", and gets UPS back at the end
    json e = after[0];
    EXPECT_EQ(e["d"]["export_folder"], "Electrical");
    ASSERT_EQ(e["subs"].size(), 9u);
    EXPECT_EQ(e["subs"][7]["name"], "ups");
    EXPECT_EQ(e["subs"][8]["name"], "UPS");
    // "ups" holds 8, so the restored UPS gets 9. It is at index 8 all the same, because its former
    // order 3 stays unused.
    EXPECT_EQ(e["subs"][8]["sort_order"], 9);
    // the renamed 暖通 keeps its subdisciplines; a new 暖通 comes with its own
    EXPECT_EQ(after[1]["subs"], original[1]["subs"]);
    // Checks a restored discipline by name, folder and order but not by id, as the row is a new
    // one.
    auto expect_fresh = [&](const json& entry, const SeedEntry& s, std::int64_t sort_order) {
        EXPECT_EQ(entry["d"]["export_folder"], s.name);
        EXPECT_EQ(entry["d"]["sort_order"], sort_order);
        ASSERT_EQ(entry["subs"].size(), s.subs.size());
        for (std::size_t j = 0; j < s.subs.size(); ++j) EXPECT_EQ(entry["subs"][j]["name"], s.subs[j]);
    };
    // the missing ones follow the last discipline, in seed order
    expect_fresh(after[8], seed()[1], 11);
    // The highest order before the repair was 10, held by 自定义, so 暖通 gets 11 and 消防 gets 12.
    expect_fresh(after[9], seed()[2], 12);
    // 消防 is a new row; the deleted id is not used again.
    EXPECT_NE(after[9]["d"]["id"], fire);

    // legacy groups gone with their subdisciplines and rules; look-alikes stay
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines WHERE name IN ('EL', 'MVAC')"), 0);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines WHERE id = ?", {el_sub}), 0);
    // Three rules were added; the two that target EL went with it, leaving the one on 电气.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_classification_rules"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_classification_rules WHERE id = ?", {kept_rule}), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM source_documents WHERE id = ? AND matched_rule_id IS NULL", {doc}), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines WHERE id IN (?, ?)", {lower_el, mvac_blank}), 2);

    // a further call changes nothing
    EXPECT_EQ(t.ok("ensure_default_template"), answered);
    // The first call has to reach a stable state: a second one neither adds rows nor gives out new
    // ids.
    EXPECT_EQ(dump_template(t, tpl), after);
}

TEST(DefaultTemplate, LowestIdOfSeveralIsTheDefault) {
    TestApp t;
    auto pool = t.pool();
    // Template names are not unique, so two rows can bear the default's name. In the empty
    // database they get the ids 1 and 2.
    pool.execute(
        "INSERT INTO templates (name, description, created_at) VALUES ('数据中心机电', NULL, '2024-01-01T00:00:00Z')");
    pool.execute(
        "INSERT INTO templates (name, description, created_at) VALUES ('数据中心机电', 'x', '2024-01-02T00:00:00Z')");
    json r = t.ok("ensure_default_template");
    // The record is returned as stored: the missing description is not filled in for a template
    // that already exists.
    EXPECT_EQ(r,
              json({{"id", 1}, {"name", "数据中心机电"}, {"description", nullptr}, {"created_at", "2024-01-01T00:00:00Z"}}));
    expect_exact_seed(t, 1);
    // The second template of that name gets no seed and stays empty.
    EXPECT_EQ(t.ok("list_template_disciplines", {{"templateId", 2}}), json::array());
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM templates"), 2);
}

TEST(DefaultTemplate, ConcurrentCallsCreateOneTemplate) {
    TestApp t;
    constexpr int kCalls = 8;
    std::vector<qs::test::CallResult> results(kCalls);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes to its own element, so no
    // lock is needed; the results are read after the joins.
    for (int i = 0; i < kCalls; ++i) threads.emplace_back([&, i] { results[i] = t.call("ensure_default_template"); });
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r.ok) << r.err;
        // Every call must return the same record, so a thread that lost the race gets the winner's
        // template and not one of its own.
        EXPECT_EQ(r.value, results[0].value);
    }
    // The totals cover whole tables, so doubled seed rows would show here even if the replies
    // agree.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM templates"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines"), 6);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines"), 35);
    expect_exact_seed(t, results[0].value["id"].get<std::int64_t>());
}

TEST(DefaultTemplate, ConcurrentSeedingsOfOneTemplateAddOnce) {
    TestApp t;
    // An ordinary name, so ensure_default_template does not pick this template and makes its own
    // beside it.
    std::int64_t tpl = make_template(t, "any");
    constexpr int kCalls = 8;
    std::vector<qs::test::CallResult> results(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
        threads.emplace_back([&, i] {
            // Odd numbers seed the given template and even ones ensure the default, four calls
            // each, so seedings of the same and of different templates overlap.
            results[i] = i % 2 ? t.call("seed_data_center_template", {{"templateId", tpl}})
                               : t.call("ensure_default_template");
        });
    for (auto& th : threads) th.join();
    // Asserting after the joins matters: leaving the test while a thread is still joinable would
    // end the whole process.
    for (const auto& r : results) ASSERT_TRUE(r.ok) << r.err;
    expect_exact_seed(t, tpl);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM templates"), 2);
    // Two templates with one seed each: 2 times 6 disciplines and 2 times 35 subdisciplines.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines"), 12);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines"), 70);
}

TEST(DefaultTemplate, SeedAnyTemplate) {
    TestApp t;
    std::int64_t tpl = make_template(t, "mine");
    // MVAC takes sort order 0, and the seed is expected from 1 on, so removing the group does not
    // free its number for the seed.
    std::int64_t el = add_discipline(t, tpl, "MVAC");
    add_subdiscipline(t, el, "x");
    EXPECT_EQ(t.ok("seed_data_center_template", {{"templateId", tpl}}), nullptr);
    expect_exact_seed(t, tpl, 1);  // after the removed legacy group
    // The "x" under MVAC is gone with its discipline; had it stayed, the count would be 36.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_subdisciplines"), 35);
    // no default template is created by seeding another one
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM templates"), 1);

    // The command has no text of its own for an unknown template: the failure comes from adding
    // the first discipline, which breaks the foreign key.
    EXPECT_EQ(t.err("seed_data_center_template", {{"templateId", 99999}}), std::string("添加模板专业失败: ") + kFkFailed);
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines WHERE template_id = 99999"), 0);
    EXPECT_NE(t.err("seed_data_center_template").find("missing required key templateId"), std::string::npos);
}

TEST(DefaultTemplate, DeleteLegacyGroups) {
    TestApp t;
    std::int64_t tpl = make_template(t);
    std::int64_t other = make_template(t);
    // Of these six, just the exact spellings EL and MVAC are to go; a different case or a leading
    // blank makes an ordinary discipline.
    for (const char* n : {"EL", "MVAC", "el", "Mvac", " EL", "电气"}) add_discipline(t, tpl, n);
    add_discipline(t, other, "EL");
    EXPECT_EQ(t.ok("delete_template_legacy_groups", {{"templateId", tpl}}), nullptr);
    std::vector<std::string> names;
    for (const auto& d : t.ok("list_template_disciplines", {{"templateId", tpl}})) names.push_back(d["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"el", "Mvac", " EL", "电气"}));
    // The other template has an EL of its own, which must stay because the command works on one
    // template.
    EXPECT_EQ(t.ok("list_template_disciplines", {{"templateId", other}}).size(), 1u);
    json before = t.ok("list_template_disciplines", {{"templateId", tpl}});
    // With nothing left to delete, the call succeeds and changes nothing.
    EXPECT_EQ(t.ok("delete_template_legacy_groups", {{"templateId", tpl}}), nullptr);
    EXPECT_EQ(t.ok("list_template_disciplines", {{"templateId", tpl}}), before);
}

// The default template is not protected from deletion. The next ensure_default_template makes it
// anew with the full seed, and its id differs, so an id remembered from before must not be relied
// on.
TEST(DefaultTemplate, DeletedDefaultComesBackWithNewId) {
    TestApp t;
    json first = t.ok("ensure_default_template");
    t.ok("delete_template", {{"id", first["id"]}});
    // Checked between the two calls, so that the seed found at the end is known to be newly
    // written and not left over.
    EXPECT_EQ(count(t, "SELECT COUNT(*) FROM template_disciplines"), 0);
    json second = t.ok("ensure_default_template");
    EXPECT_NE(second["id"], first["id"]);
    expect_exact_seed(t, second["id"].get<std::int64_t>());
}
