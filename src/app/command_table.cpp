// The command table: every name the page may call, matched byte for byte,
// each matched call run as one task on the worker pool.
#include "app/command_table.hpp"

#include "commands/commands.hpp"
#include "shell/log.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qs::app {

namespace {

struct Entry {
    std::string_view name;
    commands::Command fn;
};

constexpr Entry kCommands[] = {
    {"list_projects", &commands::list_projects},
    {"create_project", &commands::create_project},
    {"update_project", &commands::update_project},
    {"update_project_template", &commands::update_project_template},
    {"delete_project", &commands::delete_project},
    {"list_disciplines", &commands::list_disciplines},
    {"create_discipline", &commands::create_discipline},
    {"update_discipline", &commands::update_discipline},
    {"delete_discipline", &commands::delete_discipline},
    {"import_pdf", &commands::import_pdf},
    {"list_documents", &commands::list_documents},
    {"check_duplicate_md5", &commands::check_duplicate_md5},
    {"relink_document", &commands::relink_document},
    {"update_document_type", &commands::update_document_type},
    {"delete_document", &commands::delete_document},
    {"check_file_exists", &commands::check_file_exists},
    {"list_pdfs_in_folder", &commands::list_pdfs_in_folder},
    {"save_pdf_bytes", &commands::save_pdf_bytes},
    {"copy_document_file", &commands::copy_document_file},
    {"check_path_exists", &commands::check_path_exists},
    {"create_directory", &commands::create_directory},
    {"export_zip", &commands::export_zip},
    {"list_folder_files", &commands::list_folder_files},
    {"trash_folder_files", &commands::trash_folder_files},
    {"read_file_facts", &commands::read_file_facts},
    {"inspect_pdf", &commands::inspect_pdf},
    {"extract_pdf_pages", &commands::extract_pdf_pages},
    {"extract_pdf_chapters", &commands::extract_pdf_chapters},
    {"create_template", &commands::create_template},
    {"list_templates", &commands::list_templates},
    {"delete_template", &commands::delete_template},
    {"add_template_discipline", &commands::add_template_discipline},
    {"update_template_discipline", &commands::update_template_discipline},
    {"delete_template_discipline", &commands::delete_template_discipline},
    {"list_template_disciplines", &commands::list_template_disciplines},
    {"add_template_subdiscipline", &commands::add_template_subdiscipline},
    {"list_template_subdisciplines", &commands::list_template_subdisciplines},
    {"update_template_subdiscipline", &commands::update_template_subdiscipline},
    {"delete_template_subdiscipline", &commands::delete_template_subdiscipline},
    {"add_template_section_pattern", &commands::add_template_section_pattern},
    {"list_template_section_patterns", &commands::list_template_section_patterns},
    {"add_template_classification_rule", &commands::add_template_classification_rule},
    {"list_template_classification_rules", &commands::list_template_classification_rules},
    {"ensure_default_template", &commands::ensure_default_template},
    {"seed_data_center_template", &commands::seed_data_center_template},
    {"delete_template_legacy_groups", &commands::delete_template_legacy_groups},
    {"list_sections_by_document", &commands::list_sections_by_document},
    {"list_sections_by_project", &commands::list_sections_by_project},
    {"create_section", &commands::create_section},
    {"update_section", &commands::update_section},
    {"delete_section", &commands::delete_section},
    {"save_section_drafts", &commands::save_section_drafts},
    {"update_section_classification", &commands::update_section_classification},
    {"reset_section_classification", &commands::reset_section_classification},
    {"list_subdisciplines", &commands::list_subdisciplines},
    {"create_subdiscipline", &commands::create_subdiscipline},
    {"update_document_classification", &commands::update_document_classification},
    {"reset_document_classification", &commands::reset_document_classification},
    {"run_project_classification", &commands::run_project_classification},
    {"list_computed_packages", &commands::list_computed_packages},
    {"list_computed_package_documents", &commands::list_computed_package_documents},
    {"list_packages", &commands::list_packages},
    {"create_package", &commands::create_package},
    {"update_package_status", &commands::update_package_status},
    {"delete_package", &commands::delete_package},
    {"list_package_items", &commands::list_package_items},
    {"add_package_item", &commands::add_package_item},
    {"set_package_items", &commands::set_package_items},
    {"remove_package_item", &commands::remove_package_item},
};

static_assert(std::size(kCommands) == kCommandCount, "kCommandCount must match the table");

constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < std::size(kCommands); ++i)
        for (std::size_t j = i + 1; j < std::size(kCommands); ++j)
            if (kCommands[i].name == kCommands[j].name) return false;
    return true;
}
static_assert(names_are_unique(), "a command name is registered twice");

// The shortest and longest registered names, taken from the table: a name
// outside them is refused before any byte is compared.
constexpr std::size_t kMinName = [] {
    std::size_t n = kCommands[0].name.size();
    for (const Entry& e : kCommands) n = std::min(n, e.name.size());
    return n;
}();
constexpr std::size_t kMaxName = [] {
    std::size_t n = 0;
    for (const Entry& e : kCommands) n = std::max(n, e.name.size());
    return n;
}();

}  // namespace

commands::Command find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return {};
    for (const Entry& e : kCommands) {
        if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return e.fn;
    }
    return {};
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> out;
    for (const Entry& e : kCommands) out.push_back(e.name);
    return out;
}

shell::Reply run_command(shell::AppHandle& app, commands::Command fn, std::string_view name, json& args) {
    shell::Reply r;
    try {
        Args a(name, args);
        if (fn.text) {
            r.body = std::move(fn.text(app, a).text);  // written as JSON text already: passed on as it is
        } else {
            r.body = dump_json(fn.value(app, a));
        }
    } catch (const ArgError& e) {
        r.ok = false;
        r.body = e.text();
    } catch (const commands::CommandError& e) {
        r.ok = false;
        r.body = e.text();
    } catch (const sql::Failure& e) {
        r.ok = false;
        r.body = e.text();
    } catch (const std::exception& e) {
        r.ok = false;
        r.body = std::string("internal error: ") + e.what();
        log::error("quillstone_lib", "command " + std::string(name) + " failed: " + e.what());
    }
    return r;
}

namespace {

// Reads of the project, template and discipline tables and of one
// document's chapters: none writes, none grows with the number of documents
// or chapters of a project, and none touches a file other than the database
// (a path on a hung mount would hold the channel's reader thread they run on).
constexpr std::string_view kQuickCommands[] = {
    "list_projects",
    "list_disciplines",
    "list_subdisciplines",
    "list_templates",
    "list_template_disciplines",
    "list_template_subdisciplines",
    "list_template_section_patterns",
    "list_template_classification_rules",
    "list_packages",
    "list_sections_by_document",
};

// Answers the call on the calling thread: its argument refusal, or the
// command's outcome.
void answer(shell::AppHandle& app, commands::Command fn, shell::Invocation& inv) {
    if (!inv.refused.empty()) {
        inv.reply(shell::Reply{false, std::move(inv.refused), {}, false});
        return;
    }
    inv.reply(run_command(app, fn, inv.name, inv.args));
}

}  // namespace

bool is_quick_command(std::string_view name) {
    return std::find(std::begin(kQuickCommands), std::end(kQuickCommands), name) != std::end(kQuickCommands);
}

bool quick_handler(shell::AppHandle& app, shell::Invocation& inv) {
    if (!is_quick_command(inv.name)) return false;
    commands::Command fn = find_command(inv.name);
    if (!fn) return false;
    answer(app, fn, inv);
    return true;
}

bool invoke_handler(shell::AppHandle& app, shell::Invocation& inv) {
    commands::Command fn = find_command(inv.name);
    if (!fn) return false;
    auto call = std::make_shared<shell::Invocation>(std::move(inv));
    shell::AppHandle* a = &app;
    app.workers.spawn([a, fn, call] { answer(*a, fn, *call); });
    return true;
}

}  // namespace qs::app
