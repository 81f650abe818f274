// Commands that write several statements do so as one unit: a fault forced
// between two steps (a trigger that refuses the step's DELETE) ends the
// command with that step's text and leaves every row as it was before.
#include "project_tree.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qs::json;
using namespace qs::test;

namespace {

constexpr const char* kForced = "操作被数据库规则拒绝（触发器，数据库错误码 1811）";

// Everything a delete could touch, as one text: the ids of every table, and
// the columns that a delete's cascades set to NULL.
std::string snapshot(TestApp& t) {
    static const char* const kQueries[] = {
        "SELECT id, template_id FROM projects",
        "SELECT id FROM disciplines",
        "SELECT id FROM subdisciplines",
        "SELECT id, discipline_id, subdiscipline_id, matched_rule_id FROM source_documents",
        "SELECT id, discipline_id, subdiscipline_id FROM sections",
        "SELECT id FROM packages",
        "SELECT id, section_id, source_document_id FROM package_items",
        "SELECT id FROM templates",
        "SELECT id FROM template_disciplines",
        "SELECT id FROM template_subdisciplines",
        "SELECT id FROM template_classification_rules",
        "SELECT id FROM template_section_patterns",
    };
    std::string out;
    for (const char* q : kQueries) {
        out += q;
        out += ":";
        // Every selected column, quoted, in one text per row.
        std::string cols = std::string(q).substr(7, std::string(q).find(" FROM ") - 7);
        std::string row_expr;
        std::size_t start = 0;
        while (start < cols.size()) {
            std::size_t end = cols.find(", ", start);
            if (end == std::string::npos) end = cols.size();
            if (!row_expr.empty()) row_expr += " || ',' || ";
            row_expr += "quote(" + cols.substr(start, end - start) + ")";
            start = end + 2;
        }
        std::string sql = "SELECT COALESCE(group_concat(r, ';'), '') AS s FROM (SELECT " + row_expr + " AS r FROM (" + q +
                          ") ORDER BY id)";
        out += t.pool().fetch_one(sql).get<std::string>("s");
        out += "\n";
    }
    return out;
}

void force_fault_on(TestApp& t, const std::string& table) {
    t.pool().execute("CREATE TRIGGER forced_fault BEFORE DELETE ON " + table +
                     " BEGIN SELECT RAISE(ABORT, 'forced fault'); END");
}

// A template with everything that hangs on it, bound to the tree's project,
// with the project's first document matched by one of its rules.
std::int64_t build_template(TestApp& t, const ProjectTree& tree) {
    std::int64_t tpl = t.ok("create_template", {{"name", "T"}})["id"].get<std::int64_t>();
    std::int64_t d = t.ok("add_template_discipline", {{"templateId", tpl}, {"name", "电气"}})["id"].get<std::int64_t>();
    std::int64_t s =
        t.ok("add_template_subdiscipline", {{"templateDisciplineId", d}, {"name", "UPS"}})["id"].get<std::int64_t>();
    t.ok("add_template_section_pattern", {{"templateId", tpl}, {"nameKeyword", "总则"}, {"sectionType", "project_level"}});
    std::int64_t rule = t.ok("add_template_classification_rule", {{"templateId", tpl},
                                                                  {"name", "r"},
                                                                  {"matchScope", "file_name"},
                                                                  {"matchType", "contains"},
                                                                  {"keywords", "kw"},
                                                                  {"targetLevel", "subdiscipline"},
                                                                  {"targetTemplateDisciplineId", d},
                                                                  {"targetTemplateSubdisciplineId", s}})["id"]
                            .get<std::int64_t>();
    t.pool().execute("UPDATE projects SET template_id = ? WHERE id = ?", {tpl, tree.project});
    t.pool().execute("UPDATE source_documents SET matched_rule_id = ? WHERE id = ?", {rule, tree.doc1});
    return tpl;
}

struct Step {
    const char* table;    // the table whose DELETE this step is
    const char* failure;  // its text, "{}" for the database's reason
};

struct DeleteCase {
    const char* command;
    std::int64_t (*target)(const ProjectTree&, std::int64_t tpl);
    std::vector<Step> steps;
};

std::string filled(const char* tmpl) {
    std::string s(tmpl);
    return s.replace(s.find("{}"), 2, kForced);
}

}  // namespace

TEST(AtomicDeletes, AFaultAtAnyStepLeavesNothingOfTheDeleteDone) {
    const std::vector<DeleteCase> cases = {
        {"delete_project",
         [](const ProjectTree& p, std::int64_t) { return p.project; },
         {{"package_items", "删除项目相关包内容失败: {}"},
          {"packages", "删除项目相关包失败: {}"},
          {"disciplines", "删除项目相关专业失败: {}"},
          {"sections", "删除项目相关章节失败: {}"},
          {"source_documents", "删除项目相关文档失败: {}"},
          {"projects", "删除项目失败: {}"}}},
        {"delete_document",
         [](const ProjectTree& p, std::int64_t) { return p.doc1; },
         {{"package_items", "删除文档相关包项失败: {}"},
          {"sections", "删除文档相关章节失败: {}"},
          {"source_documents", "删除文档失败: {}"}}},
        {"delete_discipline",
         [](const ProjectTree& p, std::int64_t) { return p.disc_a; },
         {{"package_items", "删除专业相关包内容失败: {}"},
          {"packages", "删除专业相关包失败: {}"},
          {"disciplines", "删除专业失败: {}"}}},
        {"delete_template",
         [](const ProjectTree&, std::int64_t tpl) { return tpl; },
         {{"template_section_patterns", "删除模板章节模式失败: {}"},
          {"template_classification_rules", "删除模板分类规则失败: {}"},
          {"template_subdisciplines", "删除模板子专业失败: {}"},
          {"template_disciplines", "删除模板专业失败: {}"},
          {"templates", "删除模板失败: {}"}}},
        {"delete_section",
         [](const ProjectTree& p, std::int64_t) { return p.sec1; },
         {{"package_items", "删除章节相关包项失败: {}"}, {"sections", "删除章节失败: {}"}}},
        {"delete_package",
         [](const ProjectTree& p, std::int64_t) { return p.pkg_a; },
         {{"package_items", "删除文档包内容失败: {}"}, {"packages", "删除文档包失败: {}"}}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(std::string(c.command) + " step " + std::to_string(i + 1));
            TestApp t;
            TempDir files;
            ProjectTree tree = build_tree(t, files.path(), "a");
            std::int64_t tpl = build_template(t, tree);
            std::int64_t id = c.target(tree, tpl);
            std::string before = snapshot(t);
            force_fault_on(t, c.steps[i].table);
            EXPECT_EQ(t.err(c.command, {{"id", id}}), filled(c.steps[i].failure));
            EXPECT_EQ(snapshot(t), before);
            // Without the fault the same delete goes through and changes rows.
            t.pool().execute("DROP TRIGGER forced_fault");
            EXPECT_TRUE(t.ok(c.command, {{"id", id}}).is_null());
            EXPECT_NE(snapshot(t), before);
        }
    }
}

// A write lock held by another connection past the busy timeout refuses the
// delete before its first step, with that step's text, and nothing changes.
TEST(AtomicDeletes, ALockHeldElsewhereRefusesTheWholeDelete) {
    TestApp t;
    TempDir files;
    ProjectTree tree = build_tree(t, files.path(), "a");
    std::string before = snapshot(t);
    qs::sql::Pool other = qs::sql::Pool::open(t.db_file(), [] {
        qs::sql::PoolOptions o;
        o.busy_timeout_ms = 0;
        return o;
    }());
    qs::sql::Conn holder = other.acquire();
    holder.execute("BEGIN IMMEDIATE");
    std::string e = t.err("delete_project", {{"id", tree.project}});
    EXPECT_EQ(e.rfind("删除项目相关包内容失败: ", 0), 0u) << e;
    holder.execute("ROLLBACK");
    EXPECT_EQ(snapshot(t), before);
}

// The default template's seeding (its look-up, creation, disciplines,
// subdisciplines and the removal of the legacy groups) is one unit too.
TEST(AtomicSeeding, AFaultAtAnyStepLeavesTheTemplatesAsTheyWere) {
    struct Fault {
        const char* command;
        const char* existing;  // the name of the template there before
        const char* trigger;   // the statement the fault refuses
        const char* failure;
    };
    const std::vector<Fault> faults = {
        {"ensure_default_template", "T", "BEFORE INSERT ON templates", "创建模板失败: {}"},
        {"ensure_default_template", "T", "BEFORE INSERT ON template_disciplines WHEN NEW.name = '消防'",
         "添加模板专业失败: {}"},
        {"ensure_default_template", "T", "BEFORE INSERT ON template_subdisciplines WHEN NEW.name = 'BMS'",
         "添加模板子专业失败: {}"},
        {"ensure_default_template", "数据中心机电", "BEFORE DELETE ON template_disciplines", "清理旧模板分组失败: {}"},
        {"seed_data_center_template", "T", "BEFORE INSERT ON template_subdisciplines WHEN NEW.name = 'DCIM'",
         "添加模板子专业失败: {}"},
        {"seed_data_center_template", "T", "BEFORE DELETE ON template_disciplines", "清理旧模板分组失败: {}"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(std::string(f.command) + " " + f.trigger);
        TestApp t;
        std::int64_t tpl = t.ok("create_template", {{"name", f.existing}})["id"].get<std::int64_t>();
        // A legacy group, so that the last step has something to remove.
        t.ok("add_template_discipline", {{"templateId", tpl}, {"name", "EL"}});
        std::string before = snapshot(t);
        t.pool().execute(std::string("CREATE TRIGGER forced_fault ") + f.trigger +
                         " BEGIN SELECT RAISE(ABORT, 'forced fault'); END");
        json args = std::string(f.command) == "seed_data_center_template" ? json{{"templateId", tpl}} : json::object();
        EXPECT_EQ(t.err(f.command, args), filled(f.failure));
        EXPECT_EQ(snapshot(t), before);
        t.pool().execute("DROP TRIGGER forced_fault");
        t.ok(f.command, args);
        EXPECT_NE(snapshot(t), before);
    }
}
