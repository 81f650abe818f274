// The rule engine: classifies a project's documents by a template's keyword
// rules.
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

namespace {

// One rule's hit on one document, reduced to the values that pick_unique_match compares and the id
// that leads back to the rule.
struct RuleMatch {
    Id rule_id;
    std::int64_t priority;
    int level_rank;
    int type_rank;
    int scope_rank;
};

// A higher rank is a more specific target. Rank 0 does not stop a rule from matching: it loses to
// the known levels, and if it still wins, resolve_rule_target finds no target and the document
// becomes a conflict.
int level_rank(std::string_view level) {
    if (level == "project") return 1;
    if (level == "discipline") return 2;
    if (level == "subdiscipline") return 3;
    return 0;
}
// Unlike an unknown level, an unknown match type (rank 0) keeps the rule from matching at all,
// through the default branch in rule_matches.
int type_rank(std::string_view type) {
    if (type == "contains") return 1;
    if (type == "starts_with") return 2;
    if (type == "equals") return 3;
    return 0;
}
// The numbers serve twice: they order matches and tell rule_matches which text to test. Changing
// one means changing both places.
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
    // The bound is inclusive so that the piece after the last separator is handled too. For "a,b;"
    // the pieces are a, b and, at start 4, an empty one that is dropped; start then becomes 5 and
    // the loop ends.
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
    // Points into the rule list held by run_project_classification, which has to outlive the
    // prepared rules and must not be resized while they are in use.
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

// Backslashes become forward slashes before lower-casing, so a path keyword is compared with
// forward slashes whatever separator the stored path uses. Keywords went through the same
// unicode_lower, which is what makes the comparison ignore case.
DocumentTexts document_texts(const SourceDocument& d) {
    std::string path = d.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return {unicode_lower(d.file_name), unicode_lower(path)};
}

// One matching keyword is enough, and a rule without keywords matches nothing. This relies on
// split_keywords dropping empty pieces: an empty keyword would be found in every text by
// "contains" and "starts_with".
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
                // substr stops at the end of the text, so a text shorter than the keyword simply
                // compares unequal.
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

// A disabled rule is left out here, before ranking, so it can neither win nor cause a tie.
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
    // The list is taken by value because it gets sorted; the caller still needs its own copy to
    // tell "no match" from "tie".
    if (matches.empty()) return std::nullopt;
    if (matches.size() == 1) return matches.front();
    auto key = [](const RuleMatch& m) { return std::make_tuple(m.level_rank, m.type_rank, m.scope_rank, m.priority); };
    // Tuples compare from the left, so priority counts only when all three ranks are equal. A
    // subdiscipline rule with "contains" on the file name and priority 0, key (3,1,1,0), beats a
    // discipline rule with "equals" and priority 100, key (2,3,1,100).
    std::stable_sort(matches.begin(), matches.end(),
                     [&](const RuleMatch& a, const RuleMatch& b) { return key(a) > key(b); });
    // Only a tie with the front matters; equal keys further down are ignored. Two rules tied at
    // the front give no winner even when they point to the same target.
    for (std::size_t i = 1; i < matches.size(); ++i) {
        if (key(matches[i]) == key(matches.front())) return std::nullopt;
    }
    return matches.front();
}

// Where a document goes, with the project's own ids rather than the template's.
struct ResolvedTarget {
    std::string level;
    OptId discipline_id;
    OptId subdiscipline_id;
};

// Translates the winning rule's template ids into project ids. The result is empty when a needed
// id is not set, has no counterpart in the project, or the level is unknown. A subdiscipline
// target needs both ids mapped, so a document never gets one without its discipline.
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

// Prepares the rules once, maps template disciplines and subdisciplines to the project's by name,
// then gives each document not classified by hand its winner, a conflict or "unclassified". The
// reply is the project's document list, read again after the commit.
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
    // Held in an optional so that the transaction object can be destroyed before the final query,
    // which goes through the pool instead of this connection.
    std::optional<CommandTransaction> tx;
    tx.emplace(pool, kBeginFailure);
    sql::Conn* conn = &tx->conn();

    auto documents = load_project_documents(*conn, project_id);

    // Names are matched in lower case. If two project disciplines differ only in case, the one
    // loaded last takes the entry.
    std::unordered_map<std::string, Id> project_disciplines;
    for (const auto& d : load_project_disciplines(*conn, project_id)) project_disciplines[unicode_lower(d.name)] = d.id;
    std::unordered_map<Id, Id> discipline_map;
    auto template_disciplines = db_records<TemplateDiscipline>(
        *conn, "获取模板专业失败: {}",
        record_select<TemplateDiscipline, "FROM template_disciplines WHERE template_id = ? ORDER BY sort_order, id">,
        {template_id});
    for (const auto& td : template_disciplines) {
        auto it = project_disciplines.find(unicode_lower(td.name));
        if (it != project_disciplines.end()) discipline_map[td.id] = it->second;
    }

    // The discipline id is part of the key because equal subdiscipline names may occur under
    // different disciplines.
    std::map<std::pair<Id, std::string>, Id> project_subdisciplines;
    for (const auto& s : load_project_subdisciplines(*conn, project_id)) {
        project_subdisciplines[{s.discipline_id, unicode_lower(s.name)}] = s.id;
    }
    std::unordered_map<Id, Id> subdiscipline_map;
    auto template_subdisciplines = db_records<TemplateSubdiscipline>(
        *conn, "获取模板子专业失败: {}",
        record_select_aliased<TemplateSubdiscipline, "ts",
                              "FROM template_subdisciplines ts JOIN template_disciplines td "
                              "ON ts.template_discipline_id = td.id WHERE td.template_id = ? "
                              "ORDER BY td.sort_order, ts.sort_order, ts.id">,
        {template_id});
    // Needs discipline_map to be complete. If template discipline 4 maps to project discipline 9,
    // its subdiscipline is looked up under 9 with its lower-cased name; without an entry for 4 it
    // is skipped, and rules that target it resolve to nothing.
    for (const auto& ts : template_subdisciplines) {
        auto d = discipline_map.find(ts.template_discipline_id);
        if (d == discipline_map.end()) continue;
        auto it = project_subdisciplines.find({d->second, unicode_lower(ts.name)});
        if (it != project_subdisciplines.end()) subdiscipline_map[ts.id] = it->second;
    }

    // Leads from a match back to its full rule. The at() call below cannot miss, since each match
    // takes its id from this same list.
    std::unordered_map<Id, const TemplateClassificationRule*> rules_by_id;
    for (const auto& r : rules) rules_by_id[r.id] = &r;

    for (const auto& d : documents) {
        // Only "manual" is protected. Results of earlier automatic runs are worked out again, so a
        // document whose rule no longer matches goes back to "unclassified".
        if (d.classification_source == "manual") continue;
        auto matches = collect_document_matches(prepared, document_texts(d));
        auto winner = pick_unique_match(matches);
        if (!winner) {
            // Nothing matched, or the best matches tie.
            apply_document_classification(*conn, d.id, "unclassified", std::nullopt, std::nullopt,
                                          matches.empty() ? "unclassified" : "conflict", "auto", std::nullopt);
            continue;
        }
        // The winner is final: when its target does not exist in the project, the next best match
        // is not tried and the document is marked as a conflict.
        auto target = resolve_rule_target(*rules_by_id.at(winner->rule_id), discipline_map, subdiscipline_map);
        if (!target) {
            apply_document_classification(*conn, d.id, "unclassified", std::nullopt, std::nullopt, "conflict", "auto",
                                          std::nullopt);
            continue;
        }
        apply_document_classification(*conn, d.id, target->level, target->discipline_id, target->subdiscipline_id,
                                      "auto_matched", "auto", winner->rule_id);
    }

    // Commit comes first, then the transaction object is released, so the list read below shows
    // the stored results.
    tx->commit("提交自动分类结果失败: {}");
    tx.reset();

    return db_records_json<SourceDocument>(pool, kLoadProjectDocumentsFailure, kSelectProjectDocuments, {project_id});
}

}  // namespace qs::commands
