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

ojson list_subdisciplines(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    return to_json_array(load_project_subdisciplines(pool, project_id));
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
    auto r = db_exec(pool, "创建子专业失败: {}", "INSERT INTO subdisciplines (discipline_id, name, sort_order) VALUES (?, ?, ?)",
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
        auto sub = db_opt_record<Subdiscipline>(pool, "检查子专业失败: {}",
                                                "SELECT id, discipline_id, name, sort_order FROM subdisciplines WHERE id = ?",
                                                {*subdiscipline_id});
        if (!sub) fail("指定的子专业不存在");
        if (discipline_id && sub->discipline_id != *discipline_id) fail("子专业不属于指定专业");
    }
}

std::string manual_status(const std::string& level) {
    return level == "unclassified" ? "unclassified" : "manual_confirmed";
}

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
    std::string out(name);
    for (char& c : out) {
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': c = '_'; break;
            default: break;
        }
    }
    return out;
}

namespace {

std::string clean_part(std::string_view text) { return std::string(trim_white_space(sanitize_file_name(text))); }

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

std::vector<PackageEntry> build_computed_packages(const std::vector<SourceDocument>& documents,
                                                  const std::vector<Section>& sections) {
    std::unordered_map<Id, std::vector<const Section*>> by_document;
    by_document.reserve(documents.size());
    for (const auto& s : sections) by_document[s.source_document_id].push_back(&s);

    std::vector<PackageEntry> entries;
    entries.reserve(documents.size() + sections.size());
    for (const auto& d : documents) {
        auto it = by_document.find(d.id);
        if (it == by_document.end() || it->second.empty()) {
            entries.push_back(PackageEntry{&d, nullptr});
            continue;
        }
        auto& group = it->second;
        std::stable_sort(group.begin(), group.end(), [](const Section* a, const Section* b) {
            if (a->start_page != b->start_page) return a->start_page < b->start_page;
            if (a->end_page != b->end_page) return a->end_page < b->end_page;
            return a->id < b->id;
        });
        for (const Section* s : group) entries.push_back(PackageEntry{&d, s});
    }
    return entries;
}

bool belongs_to_computed_package(const PackageEntry& entry, Id discipline_id, OptId subdiscipline_id) {
    const std::string& kind = entry.source_kind();
    if (kind == "project") return true;
    if (kind == "discipline") return entry.discipline_id() == discipline_id;
    if (kind == "subdiscipline") {
        return subdiscipline_id && entry.discipline_id() == discipline_id && entry.subdiscipline_id() == *subdiscipline_id;
    }
    return false;
}

ComputedPackageDocument computed_package_document(const PackageEntry& entry) {
    const SourceDocument& d = *entry.document;
    ComputedPackageDocument out;
    if (entry.section) {
        const Section& s = *entry.section;
        out.item_type = "section";
        out.section_id = s.id;
        out.display_name = d.file_name + " - " + s.name;
        out.export_file_name = section_export_file_name(d.file_name, s.name);
        out.start_page = s.start_page;
        out.end_page = s.end_page;
    } else {
        out.item_type = "document";
        out.display_name = d.file_name;
        out.export_file_name = document_export_file_name(d.file_name);
    }
    out.source_document_id = d.id;
    out.source_file_name = d.file_name;
    out.file_path = d.file_path;
    out.source_kind = entry.source_kind();
    out.discipline_id = entry.discipline_id();
    out.subdiscipline_id = entry.subdiscipline_id();
    return out;
}

ojson list_computed_packages(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    auto documents = load_project_documents(pool, project_id);
    auto sections = load_project_sections(pool, project_id);
    auto entries = build_computed_packages(documents, sections);
    auto disciplines = load_project_disciplines(pool, project_id);
    auto subdisciplines = load_project_subdisciplines(pool, project_id);

    auto count = [&](Id discipline_id, OptId subdiscipline_id) {
        std::int64_t n = 0;
        for (const auto& e : entries) n += belongs_to_computed_package(e, discipline_id, subdiscipline_id) ? 1 : 0;
        return n;
    };

    ojson out = ojson::array();
    for (const auto& d : disciplines) {
        bool has_subdisciplines = false;
        for (const auto& s : subdisciplines) {
            if (s.discipline_id != d.id) continue;
            has_subdisciplines = true;
            ComputedPackage p{"subdiscipline:" + std::to_string(d.id) + ":" + std::to_string(s.id), "subdiscipline", d.id,
                              s.id, d.name + " / " + s.name, count(d.id, s.id)};
            out.push_back(p.to_json());
        }
        if (!has_subdisciplines) {
            ComputedPackage p{"discipline:" + std::to_string(d.id), "discipline", d.id, std::nullopt, d.name,
                              count(d.id, std::nullopt)};
            out.push_back(p.to_json());
        }
    }
    return out;
}

ojson list_computed_package_documents(AppHandle& app, Args& args) {
    auto project_id = args.i64("projectId");
    auto discipline_id = args.i64("disciplineId");
    auto subdiscipline_id = args.opt_i64("subdisciplineId");
    sql::Pool pool = get_db_pool(app);
    auto documents = load_project_documents(pool, project_id);
    auto sections = load_project_sections(pool, project_id);
    auto entries = build_computed_packages(documents, sections);
    ojson out = ojson::array();
    for (const auto& e : entries) {
        if (belongs_to_computed_package(e, discipline_id, subdiscipline_id)) out.push_back(computed_package_document(e).to_json());
    }
    return out;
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
    if (r.scope_rank == 1) text = &texts.file_name;
    else if (r.scope_rank == 2) text = &texts.relative_path;
    else return false;
    for (const auto& k : r.keywords) {
        switch (r.type_rank) {
            case 3: if (*text == k) return true; break;
            case 2: if (std::string_view(*text).substr(0, k.size()) == k) return true; break;
            case 1: if (text->find(k) != std::string::npos) return true; break;
            default: return false;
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
    std::stable_sort(matches.begin(), matches.end(), [&](const RuleMatch& a, const RuleMatch& b) { return key(a) > key(b); });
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

void begin_or_fail(std::optional<sql::Transaction>& tx, sql::Conn& conn, std::string_view tmpl) {
    try {
        tx.emplace(conn, true);
    } catch (const sql::Failure& f) {
        fail(format_db_error(tmpl, f));
    }
}

}  // namespace

ojson run_project_classification(AppHandle& app, Args& args) {
    auto template_id = args.i64("templateId");
    auto project_id = args.i64("projectId");
    sql::Pool pool = get_db_pool(app);
    auto rules = query_template_classification_rules(pool, template_id);

    std::vector<PreparedRule> prepared;
    prepared.reserve(rules.size());
    for (const auto& r : rules) {
        prepared.push_back(PreparedRule{&r, split_keywords(r.keywords), level_rank(r.target_level),
                                        type_rank(r.match_type), scope_rank(r.match_scope)});
    }

    // The documents are read and written under one write lock: a document
    // classified by hand meanwhile is not overwritten, and a failure part-way
    // leaves every document as it was.
    constexpr const char* kBeginFailure = "开启自动分类事务失败: {}";
    std::optional<sql::Conn> conn;
    try {
        conn.emplace(pool.acquire());
    } catch (const sql::Failure& f) {
        fail(format_db_error(kBeginFailure, f));
    }
    std::optional<sql::Transaction> tx;
    begin_or_fail(tx, *conn, kBeginFailure);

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

    try {
        tx->commit();
    } catch (const sql::Failure& f) {
        fail(format_db_error("提交自动分类结果失败: {}", f));
    }
    tx.reset();
    conn.reset();

    return to_json_array(load_project_documents(pool, project_id));
}

}  // namespace qs::commands
