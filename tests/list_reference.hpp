// The list replies as the JSON-tree writer produces them from the records
// read by column name; and the computed packages built from every document
// and chapter of the project in memory. The tests hold the direct writers'
// text against these.
#pragma once

#include "app/command_table.hpp"
#include "commands/classification_ops.hpp"
#include "commands/export_names.hpp"
#include "commands/records.hpp"
#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qs::test {

// The reply text of one command called through the command table (or its
// error text, prefixed with "error: ").
inline std::string reply_text(shell::AppHandle& app, const std::string& name, json args) {
    auto fn = app::find_command(name);
    EXPECT_TRUE(static_cast<bool>(fn)) << name;
    shell::Reply r = app::run_command(app, fn, name, args);
    return r.ok ? r.body : "error: " + r.body;
}

// The reply a list command owes for the rows of `table` that `where`
// selects, worked out without the command's statement: each row is read by
// SELECT * and decoded by column name (the row writers read by position),
// then written by the JSON tree writer, in the order the reply lists them.
// A row listed twice, left out or not of the table gives a failure; a row
// that does not decode gives the command's failure text `tmpl` with the
// decoder's text.
template <class R>
std::string by_name_text(sql::Pool& pool, const std::string& reply, const char* tmpl, const std::string& table,
                         const std::string& where, const sql::Params& p) {
    std::map<commands::Id, R> records;
    std::set<std::string> failures;
    for (const auto& row : pool.fetch_all("SELECT * FROM " + table + " WHERE " + where, p)) {
        try {
            R r = R::from_row(row);
            records.emplace(r.id, std::move(r));
        } catch (const sql::Failure& f) {
            failures.insert(commands::format_db_error(tmpl, f).text);
        }
    }
    bool failed = reply.rfind("error: ", 0) == 0;
    if (!failures.empty()) {
        // Which failing row comes first is the command's order: any of them.
        if (failed && failures.count(reply.substr(7))) return reply;
        return "error: " + *failures.begin();
    }
    if (failed) return "the rows of " + table;  // every row decodes: no failure is owed
    ojson out = ojson::array();
    for (const auto& listed : json::parse(reply)) {
        auto it = records.find(listed.at("id").get<commands::Id>());
        if (it == records.end()) {
            ADD_FAILURE() << table << ": a row listed twice or not selected: " << listed.dump();
            continue;
        }
        out.push_back(it->second.to_json());
        records.erase(it);
    }
    EXPECT_TRUE(records.empty()) << table << ": " << records.size() << " rows left out";
    return dump_json(out);
}

// ---- the computed packages, built from all rows in memory

struct ModelEntry {
    const commands::SourceDocument* document;
    const commands::Section* section;
    const std::string& kind() const { return section ? section->classification_level : document->classification_level; }
    commands::OptId discipline_id() const { return section ? section->discipline_id : document->discipline_id; }
    commands::OptId subdiscipline_id() const { return section ? section->subdiscipline_id : document->subdiscipline_id; }
};

struct PackageModel {
    std::vector<commands::SourceDocument> documents;
    std::vector<commands::Section> sections;
    std::vector<ModelEntry> entries;

    PackageModel(sql::Pool& pool, commands::Id project) {
        documents = commands::load_project_documents(pool, project);
        sections = commands::load_project_sections(pool, project);
        std::unordered_map<commands::Id, std::vector<const commands::Section*>> by_document;
        for (const auto& s : sections) by_document[s.source_document_id].push_back(&s);
        for (const auto& d : documents) {
            auto it = by_document.find(d.id);
            if (it == by_document.end()) {
                entries.push_back({&d, nullptr});
                continue;
            }
            auto& group = it->second;
            std::stable_sort(group.begin(), group.end(), [](const commands::Section* a, const commands::Section* b) {
                if (a->start_page != b->start_page) return a->start_page < b->start_page;
                if (a->end_page != b->end_page) return a->end_page < b->end_page;
                return a->id < b->id;
            });
            for (const auto* s : group) entries.push_back({&d, s});
        }
    }

    static bool belongs(const ModelEntry& e, commands::Id d, commands::OptId s) {
        if (e.kind() == "project") return true;
        if (e.kind() == "discipline") return e.discipline_id() == d;
        if (e.kind() == "subdiscipline") return s && e.discipline_id() == d && e.subdiscipline_id() == *s;
        return false;
    }

    std::int64_t count(commands::Id d, commands::OptId s) const {
        return std::count_if(entries.begin(), entries.end(), [&](const ModelEntry& e) { return belongs(e, d, s); });
    }

    // The text of list_computed_package_documents for (d, s).
    std::string entries_text(commands::Id d, commands::OptId s) const {
        ojson out = ojson::array();
        for (const auto& e : entries) {
            if (!belongs(e, d, s)) continue;
            commands::ComputedPackageDocument c;
            const auto& doc = *e.document;
            if (e.section) {
                c.item_type = "section";
                c.section_id = e.section->id;
                c.display_name = doc.file_name + " - " + e.section->name;
                c.export_file_name = commands::section_export_file_name(doc.file_name, e.section->name);
                c.start_page = e.section->start_page;
                c.end_page = e.section->end_page;
            } else {
                c.item_type = "document";
                c.display_name = doc.file_name;
                c.export_file_name = commands::document_export_file_name(doc.file_name);
            }
            c.source_document_id = doc.id;
            c.source_file_name = doc.file_name;
            c.file_path = doc.file_path;
            c.source_kind = e.kind();
            c.discipline_id = e.discipline_id();
            c.subdiscipline_id = e.subdiscipline_id();
            out.push_back(c.to_json());
        }
        return dump_json(out);
    }
};

// Holds list_computed_packages and the entries of every listed package
// (and of each discipline asked without a subdiscipline, and of an unknown
// discipline) against the in-memory model; answers the number of packages.
inline std::size_t expect_packages_match_model(shell::AppHandle& app, sql::Pool& pool, commands::Id project) {
    PackageModel model(pool, project);
    json packages = json::parse(reply_text(app, "list_computed_packages", {{"projectId", project}}));
    for (const auto& p : packages) {
        commands::Id d = p["discipline_id"].get<commands::Id>();
        commands::OptId s;
        if (!p["subdiscipline_id"].is_null()) s = p["subdiscipline_id"].get<commands::Id>();
        EXPECT_EQ(p["document_count"].get<std::int64_t>(), model.count(d, s)) << p["label"];
        json args = {{"projectId", project}, {"disciplineId", d}, {"subdisciplineId", p["subdiscipline_id"]}};
        EXPECT_EQ(reply_text(app, "list_computed_package_documents", args), model.entries_text(d, s)) << p["label"];
        args["subdisciplineId"] = nullptr;
        EXPECT_EQ(reply_text(app, "list_computed_package_documents", args), model.entries_text(d, std::nullopt));
    }
    EXPECT_EQ(reply_text(app, "list_computed_package_documents", {{"projectId", project}, {"disciplineId", 987654}}),
              model.entries_text(987654, std::nullopt));
    return packages.size();
}

}  // namespace qs::test
