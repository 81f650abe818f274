// Classification of documents and chapters: subdisciplines, classification
// by hand, the packages computed from the classification, and the rule
// engine that classifies a project's documents by a template's rules.
#include "commands/classification_ops.hpp"
#include "commands/commands.hpp"
#include "commands/records.hpp"
#include "commands/template_ops.hpp"
#include "commands/unicode_text.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace qs::commands {

// ------------------------------------------------------------ subdisciplines

JsonText list_subdisciplines(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return db_records_json<Subdiscipline>(pool, kLoadProjectSubdisciplinesFailure, kSelectProjectSubdisciplines,
                                          {project_id});
}

ojson create_subdiscipline(AppHandle& app, Args& args) {
    auto discipline_id = args.i64("disciplineId");
    auto name = args.text("name");
    sql::Pool pool = get_db_pool(app);
    if (check_duplicate_name(pool, NamedChildren::Subdisciplines, discipline_id, name, std::nullopt,
                             "检查子专业名称失败: {}")) {
        fail("子专业 '" + name + "' 已存在");
    }
    auto sort_order = next_sort_order(pool, SortedChildren::Subdisciplines, discipline_id, "获取子专业排序失败: {}");
    auto r = db_exec(pool, "创建子专业失败: {}",
                     "INSERT INTO subdisciplines (discipline_id, name, sort_order) VALUES (?, ?, ?)",
                     {discipline_id, name, sort_order});
    return Subdiscipline{r.last_insert_id, discipline_id, name, sort_order}.to_json();
}

// ------------------------------------------------------------ classification by hand

namespace {

struct ValidatedClassification {
    std::string level;
    OptId discipline_id;
    OptId subdiscipline_id;
};

// The rules of the four levels; the level is compared byte for byte.
ValidatedClassification check_classification_input(const std::string& level, OptId discipline_id, OptId subdiscipline_id) {
    if (level == "project") return {level, std::nullopt, std::nullopt};
    if (level == "discipline") {
        if (!discipline_id) fail("专业级分类必须提供 discipline_id");
        return {level, discipline_id, std::nullopt};
    }
    if (level == "subdiscipline") {
        if (!discipline_id) fail("子专业级分类必须提供 discipline_id");
        if (!subdiscipline_id) fail("子专业级分类必须提供 subdiscipline_id");
        return {level, discipline_id, subdiscipline_id};
    }
    if (level == "unclassified") return {level, std::nullopt, std::nullopt};
    fail("分类层级无效");
}

// The given ids name existing rows, and the subdiscipline belongs to the
// discipline. Which project they belong to is not examined.
void check_discipline_pair(sql::Pool& pool, OptId discipline_id, OptId subdiscipline_id) {
    if (discipline_id) {
        auto n = db_scalar(pool, "检查专业失败: {}", "SELECT COUNT(*) FROM disciplines WHERE id = ?", {*discipline_id});
        if (n == 0) fail("指定的专业不存在");
    }
    if (subdiscipline_id) {
        auto sub = db_opt_record<Subdiscipline>(
            pool, "检查子专业失败: {}", "SELECT id, discipline_id, name, sort_order FROM subdisciplines WHERE id = ?",
            {*subdiscipline_id});
        if (!sub) fail("指定的子专业不存在");
        if (discipline_id && sub->discipline_id != *discipline_id) fail("子专业不属于指定专业");
    }
}

std::string manual_status(const std::string& level) { return level == "unclassified" ? "unclassified" : "manual_confirmed"; }

}  // namespace

ojson update_document_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto level = args.text("classificationLevel");
    auto discipline_id = args.opt_i64("disciplineId");
    auto subdiscipline_id = args.opt_i64("subdisciplineId");
    sql::Pool pool = get_db_pool(app);
    auto c = check_classification_input(level, discipline_id, subdiscipline_id);
    check_discipline_pair(pool, c.discipline_id, c.subdiscipline_id);
    return apply_document_classification(pool, id, c.level, c.discipline_id, c.subdiscipline_id, manual_status(c.level),
                                         "manual", std::nullopt)
        .to_json();
}

ojson reset_document_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    return apply_document_classification(pool, id, "unclassified", std::nullopt, std::nullopt, "unclassified", "auto",
                                         std::nullopt)
        .to_json();
}

ojson update_section_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    auto level = args.text("classificationLevel");
    auto discipline_id = args.opt_i64("disciplineId");
    auto subdiscipline_id = args.opt_i64("subdisciplineId");
    sql::Pool pool = get_db_pool(app);
    auto c = check_classification_input(level, discipline_id, subdiscipline_id);
    check_discipline_pair(pool, c.discipline_id, c.subdiscipline_id);
    return apply_section_classification(pool, id, c.level, c.discipline_id, c.subdiscipline_id, manual_status(c.level),
                                        "manual")
        .to_json();
}

ojson reset_section_classification(AppHandle& app, Args& args) {
    auto id = args.i64("id");
    sql::Pool pool = get_db_pool(app);
    return apply_section_classification(pool, id, "unclassified", std::nullopt, std::nullopt, "unclassified", "manual")
        .to_json();
}

// ------------------------------------------------------------ computed packages

std::string sanitize_file_name(std::string_view name) {
    std::string out = replace_control_characters(name);
    for (char& c : out) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

namespace {

// White space at both ends goes before the unsafe characters are replaced,
// so that a tab or line break around a name is dropped, not kept as "_".
std::string clean_part(std::string_view text) { return sanitize_file_name(trim_white_space(text)); }

// The file name's last component ('/' and '\' both separate) without its
// last extension; a leading dot alone is no extension. Empty when there is
// no such stem.
std::string_view file_stem(std::string_view file_name) {
    std::string_view path = file_name;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    auto sep = path.find_last_of("/\\");
    std::string_view component = sep == std::string_view::npos ? path : path.substr(sep + 1);
    if (component == "." || component == "..") return {};
    auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return component;
    return component.substr(0, dot);
}

}  // namespace

std::string document_export_file_name(std::string_view file_name) { return clean_part(file_name); }

std::string section_export_file_name(std::string_view file_name, std::string_view section_name) {
    std::string_view stem = file_stem(file_name);
    if (stem.empty()) stem = file_name;
    return clean_part(stem) + " - " + clean_part(section_name) + ".pdf";
}

namespace {

// The entries of the project's computed packages: each document without
// chapters, else each of its chapters, placed by the entry's own
// classification columns. The documents without chapters are counted by
// classification in SQL; the chapters' classifications are streamed and
// counted here, which is several times faster than SQLite's GROUP BY sorter
// over 100,000 chapters.
constexpr const char* kCountDocumentEntries =
    "SELECT classification_level, discipline_id, subdiscipline_id, COUNT(*) FROM source_documents d "
    "WHERE project_id = ? AND classification_level IN ('project', 'discipline', 'subdiscipline') "
    "AND NOT EXISTS (SELECT 1 FROM sections s WHERE s.source_document_id = d.id) "
    "GROUP BY classification_level, discipline_id, subdiscipline_id";
constexpr const char* kSelectSectionEntryClasses =
    "SELECT s.classification_level, s.discipline_id, s.subdiscipline_id FROM sections s "
    "JOIN source_documents d ON s.source_document_id = d.id "
    "WHERE d.project_id = ? AND s.classification_level IN ('project', 'discipline', 'subdiscipline')";

// The entries of one package (?2 the discipline, ?3 the subdiscipline or
// null), in entry order: documents by imported_at then id, a document's
// chapters by start_page, end_page, id. A document row without a chapter
// (s.id null) is the whole document.
constexpr const char* kSelectPackageEntries =
    "SELECT e.document_id, e.file_path, e.file_name, e.section_id, e.section_name, e.start_page, e.end_page, e.kind, "
    "e.discipline_id, e.subdiscipline_id FROM (SELECT d.imported_at, d.id AS document_id, d.file_path, d.file_name, "
    "s.id AS section_id, s.name AS section_name, s.start_page, s.end_page, "
    "CASE WHEN s.id IS NULL THEN d.classification_level ELSE s.classification_level END AS kind, "
    "CASE WHEN s.id IS NULL THEN d.discipline_id ELSE s.discipline_id END AS discipline_id, "
    "CASE WHEN s.id IS NULL THEN d.subdiscipline_id ELSE s.subdiscipline_id END AS subdiscipline_id "
    "FROM source_documents d LEFT JOIN sections s ON s.source_document_id = d.id WHERE d.project_id = ?1) e "
    "WHERE e.kind = 'project' OR (e.kind = 'discipline' AND e.discipline_id = ?2) "
    "OR (e.kind = 'subdiscipline' AND ?3 IS NOT NULL AND e.discipline_id = ?2 AND e.subdiscipline_id = ?3) "
    "ORDER BY e.imported_at, e.document_id, e.start_page, e.end_page, e.section_id";

// The number of entries per classification: project-level entries belong to
// every package, discipline-level ones to each package of their
// discipline, subdiscipline-level ones to the package of their
// subdiscipline only.
struct EntryCounts {
    std::int64_t project = 0;
    std::unordered_map<Id, std::int64_t> discipline;
    std::map<std::pair<Id, Id>, std::int64_t> subdiscipline;

    // A row of (classification_level, discipline_id, subdiscipline_id) that
    // stands for `n` entries.
    void add(const sql::Cursor& row, std::int64_t n) {
        std::string_view kind = row.text(0, "classification_level");
        OptId d = row.opt_i64(1, "discipline_id");
        OptId s = row.opt_i64(2, "subdiscipline_id");
        if (kind == "project") {
            project += n;
        } else if (kind == "discipline" && d) {
            discipline[*d] += n;
        } else if (kind == "subdiscipline" && d && s) {
            subdiscipline[{*d, *s}] += n;
        }
    }

    std::int64_t of(Id discipline_id, OptId subdiscipline_id) const {
        std::int64_t n = project;
        if (auto it = discipline.find(discipline_id); it != discipline.end()) n += it->second;
        if (subdiscipline_id) {
            if (auto it = subdiscipline.find({discipline_id, *subdiscipline_id}); it != subdiscipline.end()) n += it->second;
        }
        return n;
    }
};

template <class Fn>
void each_row(sql::Pool& pool, std::string_view tmpl, std::string_view sql, const Params& p, Fn&& fn) {
    try {
        pool.for_each(sql, p, fn);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}

}  // namespace

ojson list_computed_packages(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    EntryCounts counts;
    each_row(pool, kLoadProjectDocumentsFailure, kCountDocumentEntries, {project_id},
             [&counts](const sql::Cursor& row) { counts.add(row, row.i64(3, "COUNT(*)")); });
    each_row(pool, kLoadProjectSectionsFailure, kSelectSectionEntryClasses, {project_id},
             [&counts](const sql::Cursor& row) { counts.add(row, 1); });
    auto disciplines = load_project_disciplines(pool, project_id);
    auto subdisciplines = load_project_subdisciplines(pool, project_id);

    ojson out = ojson::array();
    for (const auto& d : disciplines) {
        bool has_subdisciplines = false;
        for (const auto& s : subdisciplines) {
            if (s.discipline_id != d.id) continue;
            has_subdisciplines = true;
            ComputedPackage p{"subdiscipline:" + std::to_string(d.id) + ":" + std::to_string(s.id),
                              "subdiscipline",
                              d.id,
                              s.id,
                              d.name + " / " + s.name,
                              counts.of(d.id, s.id)};
            out.push_back(p.to_json());
        }
        if (!has_subdisciplines) {
            ComputedPackage p{"discipline:" + std::to_string(d.id), "discipline", d.id, std::nullopt, d.name,
                              counts.of(d.id, std::nullopt)};
            out.push_back(p.to_json());
        }
    }
    return out;
}

JsonText list_computed_package_documents(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto discipline_id = args.i64("disciplineId");
    auto subdiscipline_id = args.opt_i64("subdisciplineId");
    sql::Pool pool = get_db_pool(app);
    ReplyWriter w(reply_size_hint(kSelectPackageEntries));
    std::string scratch;
    w.begin_array();
    each_row(pool, kLoadProjectDocumentsFailure, kSelectPackageEntries, {project_id, discipline_id, subdiscipline_id},
             [&](const sql::Cursor& row) {
                 Id document_id = row.i64(0, "id");
                 std::string_view file_path = row.text(1, "file_path");
                 std::string_view file_name = row.text(2, "file_name");
                 OptId section_id = row.opt_i64(3, "id");
                 w.begin_object();
                 w.key("item_type");
                 w.value(section_id ? "section" : "document");
                 w.key("source_document_id");
                 w.value(document_id);
                 w.key("section_id");
                 w.value(section_id);
                 std::optional<std::int64_t> start_page, end_page;
                 if (section_id) {
                     std::string_view name = row.text(4, "name");
                     start_page = row.i64(5, "start_page");
                     end_page = row.i64(6, "end_page");
                     scratch.assign(file_name).append(" - ").append(name);
                     w.key("display_name");
                     w.value(scratch);
                     w.key("export_file_name");
                     w.value(section_export_file_name(file_name, name));
                 } else {
                     w.key("display_name");
                     w.value(file_name);
                     w.key("export_file_name");
                     w.value(document_export_file_name(file_name));
                 }
                 w.key("source_file_name");
                 w.value(file_name);
                 w.key("file_path");
                 w.value(file_path);
                 w.key("source_kind");
                 w.value(row.text(7, "classification_level"));
                 w.key("discipline_id");
                 w.value(row.opt_i64(8, "discipline_id"));
                 w.key("subdiscipline_id");
                 w.value(row.opt_i64(9, "subdiscipline_id"));
                 w.key("start_page");
                 w.value(start_page);
                 w.key("end_page");
                 w.value(end_page);
                 w.end_object();
             });
    w.end_array();
    return w.take();
}

// ------------------------------------------------------------ rule engine

namespace {

struct RuleMatch {
    Id rule_id;
    std::int64_t priority;
    int level_rank;
    int type_rank;
    int scope_rank;
};

int level_rank(std::string_view level) {
    if (level == "project") return 1;
    if (level == "discipline") return 2;
    if (level == "subdiscipline") return 3;
    return 0;
}
int type_rank(std::string_view type) {
    if (type == "contains") return 1;
    if (type == "starts_with") return 2;
    if (type == "equals") return 3;
    return 0;
}
int scope_rank(std::string_view scope) {
    if (scope == "file_name") return 1;
    if (scope == "relative_path") return 2;
    return 0;
}

// Cut at line feeds, carriage returns, commas and semicolons; each piece
// trimmed and lower-cased; empty pieces dropped.
std::vector<std::string> split_keywords(std::string_view keywords) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= keywords.size()) {
        std::size_t end = keywords.find_first_of("\n\r,;", start);
        if (end == std::string_view::npos) end = keywords.size();
        std::string_view piece = trim_white_space(keywords.substr(start, end - start));
        if (!piece.empty()) out.push_back(unicode_lower(piece));
        start = end + 1;
    }
    return out;
}

// A rule with its keywords prepared once per run.
struct PreparedRule {
    const TemplateClassificationRule* rule;
    std::vector<std::string> keywords;
    int level_rank;
    int type_rank;
    int scope_rank;
};

// The two texts a rule may test, lower-cased once per document.
struct DocumentTexts {
    std::string file_name;
    std::string relative_path;
};

DocumentTexts document_texts(const SourceDocument& d) {
    std::string path = d.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return {unicode_lower(d.file_name), unicode_lower(path)};
}

bool rule_matches(const PreparedRule& r, const DocumentTexts& texts) {
    const std::string* text = nullptr;
    if (r.scope_rank == 1)
        text = &texts.file_name;
    else if (r.scope_rank == 2)
        text = &texts.relative_path;
    else
        return false;
    for (const auto& k : r.keywords) {
        switch (r.type_rank) {
            case 3:
                if (*text == k) return true;
                break;
            case 2:
                if (std::string_view(*text).substr(0, k.size()) == k) return true;
                break;
            case 1:
                if (text->find(k) != std::string::npos) return true;
                break;
            default:
                return false;
        }
    }
    return false;
}

std::vector<RuleMatch> collect_document_matches(const std::vector<PreparedRule>& rules, const DocumentTexts& texts) {
    std::vector<RuleMatch> out;
    for (const auto& r : rules) {
        if (r.rule->enabled == 0 || !rule_matches(r, texts)) continue;
        out.push_back(RuleMatch{r.rule->id, r.rule->priority, r.level_rank, r.type_rank, r.scope_rank});
    }
    return out;
}

// The single most specific match: target level, then match type, then
// scope, then priority, all descending. A tie on all four is no winner.
std::optional<RuleMatch> pick_unique_match(std::vector<RuleMatch> matches) {
    if (matches.empty()) return std::nullopt;
    if (matches.size() == 1) return matches.front();
    auto key = [](const RuleMatch& m) { return std::make_tuple(m.level_rank, m.type_rank, m.scope_rank, m.priority); };
    std::stable_sort(matches.begin(), matches.end(),
                     [&](const RuleMatch& a, const RuleMatch& b) { return key(a) > key(b); });
    for (std::size_t i = 1; i < matches.size(); ++i) {
        if (key(matches[i]) == key(matches.front())) return std::nullopt;
    }
    return matches.front();
}

struct ResolvedTarget {
    std::string level;
    OptId discipline_id;
    OptId subdiscipline_id;
};

std::optional<ResolvedTarget> resolve_rule_target(const TemplateClassificationRule& rule,
                                                  const std::unordered_map<Id, Id>& discipline_map,
                                                  const std::unordered_map<Id, Id>& subdiscipline_map) {
    auto mapped = [](const std::unordered_map<Id, Id>& m, OptId id) -> OptId {
        if (!id) return std::nullopt;
        auto it = m.find(*id);
        if (it == m.end()) return std::nullopt;
        return it->second;
    };
    if (rule.target_level == "project") return ResolvedTarget{"project", std::nullopt, std::nullopt};
    if (rule.target_level == "discipline") {
        auto d = mapped(discipline_map, rule.target_template_discipline_id);
        if (!d) return std::nullopt;
        return ResolvedTarget{"discipline", d, std::nullopt};
    }
    if (rule.target_level == "subdiscipline") {
        auto d = mapped(discipline_map, rule.target_template_discipline_id);
        auto s = mapped(subdiscipline_map, rule.target_template_subdiscipline_id);
        if (!d || !s) return std::nullopt;
        return ResolvedTarget{"subdiscipline", d, s};
    }
    return std::nullopt;
}

}  // namespace

JsonText run_project_classification(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    auto rules = query_template_classification_rules(pool, template_id);

    std::vector<PreparedRule> prepared;
    prepared.reserve(rules.size());
    for (const auto& r : rules) {
        prepared.push_back(PreparedRule{&r, split_keywords(r.keywords), level_rank(r.target_level), type_rank(r.match_type),
                                        scope_rank(r.match_scope)});
    }

    // The documents are read and written under one write lock: a document
    // classified by hand meanwhile is not overwritten, and a failure part-way
    // leaves every document as it was.
    constexpr const char* kBeginFailure = "开启自动分类事务失败: {}";
    std::optional<CommandTransaction> tx;
    tx.emplace(pool, kBeginFailure);
    sql::Conn* conn = &tx->conn();

    auto documents = load_project_documents(*conn, project_id);

    std::unordered_map<std::string, Id> project_disciplines;
    for (const auto& d : load_project_disciplines(*conn, project_id)) project_disciplines[unicode_lower(d.name)] = d.id;
    std::unordered_map<Id, Id> discipline_map;
    auto template_disciplines = db_records<TemplateDiscipline>(
        *conn, "获取模板专业失败: {}",
        "SELECT id, template_id, name, export_folder, sort_order FROM template_disciplines WHERE template_id = ? "
        "ORDER BY sort_order, id",
        {template_id});
    for (const auto& td : template_disciplines) {
        auto it = project_disciplines.find(unicode_lower(td.name));
        if (it != project_disciplines.end()) discipline_map[td.id] = it->second;
    }

    std::map<std::pair<Id, std::string>, Id> project_subdisciplines;
    for (const auto& s : load_project_subdisciplines(*conn, project_id)) {
        project_subdisciplines[{s.discipline_id, unicode_lower(s.name)}] = s.id;
    }
    std::unordered_map<Id, Id> subdiscipline_map;
    auto template_subdisciplines = db_records<TemplateSubdiscipline>(
        *conn, "获取模板子专业失败: {}",
        "SELECT ts.id, ts.template_discipline_id, ts.name, ts.sort_order FROM template_subdisciplines ts "
        "JOIN template_disciplines td ON ts.template_discipline_id = td.id WHERE td.template_id = ? "
        "ORDER BY td.sort_order, ts.sort_order, ts.id",
        {template_id});
    for (const auto& ts : template_subdisciplines) {
        auto d = discipline_map.find(ts.template_discipline_id);
        if (d == discipline_map.end()) continue;
        auto it = project_subdisciplines.find({d->second, unicode_lower(ts.name)});
        if (it != project_subdisciplines.end()) subdiscipline_map[ts.id] = it->second;
    }

    std::unordered_map<Id, const TemplateClassificationRule*> rules_by_id;
    for (const auto& r : rules) rules_by_id[r.id] = &r;

    for (const auto& d : documents) {
        if (d.classification_source == "manual") continue;
        auto matches = collect_document_matches(prepared, document_texts(d));
        auto winner = pick_unique_match(matches);
        if (!winner) {
            // Nothing matched, or the best matches tie.
            apply_document_classification(*conn, d.id, "unclassified", std::nullopt, std::nullopt,
                                          matches.empty() ? "unclassified" : "conflict", "auto", std::nullopt);
            continue;
        }
        auto target = resolve_rule_target(*rules_by_id.at(winner->rule_id), discipline_map, subdiscipline_map);
        if (!target) {
            apply_document_classification(*conn, d.id, "unclassified", std::nullopt, std::nullopt, "conflict", "auto",
                                          std::nullopt);
            continue;
        }
        apply_document_classification(*conn, d.id, target->level, target->discipline_id, target->subdiscipline_id,
                                      "auto_matched", "auto", winner->rule_id);
    }

    tx->commit("提交自动分类结果失败: {}");
    tx.reset();

    return db_records_json<SourceDocument>(pool, kLoadProjectDocumentsFailure, kSelectProjectDocuments, {project_id});
}

}  // namespace qs::commands
