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

// The longest argument list a command may declare.
constexpr std::size_t kMaxArgs = 10;

// One command: its name, its function, the record it answers (as the page's
// records name it: "Project", "Project[]", "null", ...) and the arguments it
// reads, each with the accessor it reads it through. Args refuses, as an
// internal error, a read the declaration does not list, so every test that
// runs a command checks its reads against its declaration; the page's map
// of commands is checked against the same declarations (`--contract`).
struct Entry {
    std::string_view name;
    commands::Command fn;
    std::string_view reply;
    ArgSpec args[kMaxArgs] = {};

    constexpr std::size_t arg_count() const {
        std::size_t n = 0;
        while (n < kMaxArgs && !args[n].key.empty()) ++n;
        return n;
    }
};

constexpr ArgSpec plain(std::string_view key, ArgRead read) { return {key, read, arg_type_name(read)}; }
constexpr ArgSpec i64(std::string_view key) { return plain(key, ArgRead::I64); }
constexpr ArgSpec opt_i64(std::string_view key) { return plain(key, ArgRead::OptI64); }
constexpr ArgSpec text(std::string_view key) { return plain(key, ArgRead::Text); }
constexpr ArgSpec opt_text(std::string_view key) { return plain(key, ArgRead::OptText); }
constexpr ArgSpec boolean(std::string_view key) { return plain(key, ArgRead::Boolean); }
constexpr ArgSpec i64_array(std::string_view key) { return plain(key, ArgRead::I64Array); }
constexpr ArgSpec bytes(std::string_view key) { return plain(key, ArgRead::Bytes); }
// A structured value the command decodes itself; `type` names what it holds.
constexpr ArgSpec value(std::string_view key, std::string_view type) { return {key, ArgRead::Value, type}; }

constexpr Entry kCommands[] = {
    {"list_projects", &commands::list_projects, "Project[]"},
    {"create_project", &commands::create_project, "Project", {text("name"), opt_text("description"), opt_i64("templateId")}},
    {"update_project",
     &commands::update_project,
     "Project",
     {i64("id"), text("name"), opt_text("description"), opt_i64("templateId")}},
    {"update_project_template", &commands::update_project_template, "Project", {i64("id"), opt_i64("templateId")}},
    {"delete_project", &commands::delete_project, "null", {i64("id")}},
    {"list_disciplines", &commands::list_disciplines, "Discipline[]", {i64("projectId")}},
    {"create_discipline",
     &commands::create_discipline,
     "Discipline",
     {i64("projectId"), text("name"), opt_text("exportFolder")}},
    {"update_discipline",
     &commands::update_discipline,
     "null",
     {i64("id"), opt_text("name"), opt_text("exportFolder"), opt_i64("sortOrder")}},
    {"delete_discipline", &commands::delete_discipline, "null", {i64("id")}},
    {"import_pdf",
     &commands::import_pdf,
     "SourceDocument",
     {i64("projectId"), text("filePath"), text("fileName"), i64("pageCount"), i64("fileSize"), text("md5")}},
    {"list_documents", &commands::list_documents, "SourceDocument[]", {i64("projectId")}},
    {"check_duplicate_md5", &commands::check_duplicate_md5, "SourceDocument | null", {i64("projectId"), text("md5")}},
    {"relink_document",
     &commands::relink_document,
     "null",
     {i64("id"), text("newFilePath"), opt_i64("fileSize"), opt_text("md5"), opt_i64("pageCount")}},
    {"update_document_type", &commands::update_document_type, "null", {i64("id"), text("documentType")}},
    {"delete_document", &commands::delete_document, "null", {i64("id")}},
    {"check_file_exists", &commands::check_file_exists, "boolean", {text("filePath")}},
    {"list_pdfs_in_folder", &commands::list_pdfs_in_folder, "PdfFileInfo[]", {text("folderPath")}},
    {"save_pdf_bytes", &commands::save_pdf_bytes, "null", {text("filePath"), bytes("data")}},
    {"copy_document_file",
     &commands::copy_document_file,
     "null",
     {text("sourcePath"), text("targetPath"), boolean("checkOnly")}},
    {"check_path_exists", &commands::check_path_exists, "boolean", {text("path")}},
    {"create_directory", &commands::create_directory, "null", {text("path")}},
    {"export_zip", &commands::export_zip, "null", {text("sourceDir"), text("zipPath")}},
    {"list_folder_files", &commands::list_folder_files, "string[]", {text("folderPath")}},
    {"trash_folder_files", &commands::trash_folder_files, "null", {text("folderPath"), value("names", "string[]")}},
    {"read_file_facts", &commands::read_file_facts, "FileFacts", {text("filePath"), boolean("countPages")}},
    {"inspect_pdf", &commands::inspect_pdf, "PdfFacts", {text("filePath")}},
    {"extract_pdf_pages",
     &commands::extract_pdf_pages,
     "null",
     {text("sourcePath"), i64("startPage"), i64("endPage"), text("targetPath")}},
    {"extract_pdf_chapters",
     &commands::extract_pdf_chapters,
     "null",
     {text("sourcePath"), value("chapters", "ChapterCut[]")}},
    {"create_template", &commands::create_template, "Template", {text("name"), opt_text("description")}},
    {"list_templates", &commands::list_templates, "Template[]"},
    {"delete_template", &commands::delete_template, "null", {i64("id")}},
    {"add_template_discipline",
     &commands::add_template_discipline,
     "TemplateDiscipline",
     {i64("templateId"), text("name"), opt_text("exportFolder")}},
    {"update_template_discipline",
     &commands::update_template_discipline,
     "TemplateDiscipline",
     {i64("id"), text("name"), opt_text("exportFolder")}},
    {"delete_template_discipline", &commands::delete_template_discipline, "null", {i64("id")}},
    {"list_template_disciplines", &commands::list_template_disciplines, "TemplateDiscipline[]", {i64("templateId")}},
    {"add_template_subdiscipline",
     &commands::add_template_subdiscipline,
     "TemplateSubdiscipline",
     {i64("templateDisciplineId"), text("name")}},
    {"list_template_subdisciplines",
     &commands::list_template_subdisciplines,
     "TemplateSubdiscipline[]",
     {i64("templateDisciplineId")}},
    {"update_template_subdiscipline",
     &commands::update_template_subdiscipline,
     "TemplateSubdiscipline",
     {i64("id"), text("name")}},
    {"delete_template_subdiscipline", &commands::delete_template_subdiscipline, "null", {i64("id")}},
    {"add_template_section_pattern",
     &commands::add_template_section_pattern,
     "TemplateSectionPattern",
     {i64("templateId"), text("nameKeyword"), text("sectionType")}},
    {"list_template_section_patterns",
     &commands::list_template_section_patterns,
     "TemplateSectionPattern[]",
     {i64("templateId")}},
    {"add_template_classification_rule",
     &commands::add_template_classification_rule,
     "TemplateClassificationRule",
     {i64("templateId"), text("name"), opt_i64("enabled"), opt_i64("priority"), text("matchScope"), text("matchType"),
      text("keywords"), text("targetLevel"), opt_i64("targetTemplateDisciplineId"),
      opt_i64("targetTemplateSubdisciplineId")}},
    {"list_template_classification_rules",
     &commands::list_template_classification_rules,
     "TemplateClassificationRule[]",
     {i64("templateId")}},
    {"ensure_default_template", &commands::ensure_default_template, "Template"},
    {"seed_data_center_template", &commands::seed_data_center_template, "null", {i64("templateId")}},
    {"delete_template_legacy_groups", &commands::delete_template_legacy_groups, "null", {i64("templateId")}},
    {"list_sections_by_document", &commands::list_sections_by_document, "Section[]", {i64("sourceDocumentId")}},
    {"list_sections_by_project", &commands::list_sections_by_project, "Section[]", {i64("projectId")}},
    {"create_section",
     &commands::create_section,
     "Section",
     {i64("sourceDocumentId"), text("name"), i64("startPage"), i64("endPage"), text("sectionType")}},
    {"update_section",
     &commands::update_section,
     "null",
     {i64("id"), text("name"), i64("startPage"), i64("endPage"), text("sectionType")}},
    {"delete_section", &commands::delete_section, "null", {i64("id")}},
    {"save_section_drafts",
     &commands::save_section_drafts,
     "Section[]",
     {i64("sourceDocumentId"), boolean("replaceExisting"), value("drafts", "SectionDraftInput[]")}},
    {"update_section_classification",
     &commands::update_section_classification,
     "Section",
     {i64("id"), text("classificationLevel"), opt_i64("disciplineId"), opt_i64("subdisciplineId")}},
    {"reset_section_classification", &commands::reset_section_classification, "Section", {i64("id")}},
    {"list_subdisciplines", &commands::list_subdisciplines, "Subdiscipline[]", {i64("projectId")}},
    {"create_subdiscipline", &commands::create_subdiscipline, "Subdiscipline", {i64("disciplineId"), text("name")}},
    {"update_document_classification",
     &commands::update_document_classification,
     "SourceDocument",
     {i64("id"), text("classificationLevel"), opt_i64("disciplineId"), opt_i64("subdisciplineId")}},
    {"reset_document_classification", &commands::reset_document_classification, "SourceDocument", {i64("id")}},
    {"run_project_classification",
     &commands::run_project_classification,
     "SourceDocument[]",
     {i64("templateId"), i64("projectId")}},
    {"list_computed_packages", &commands::list_computed_packages, "ComputedPackage[]", {i64("projectId")}},
    {"list_computed_package_documents",
     &commands::list_computed_package_documents,
     "ComputedPackageDocument[]",
     {i64("projectId"), i64("disciplineId"), opt_i64("subdisciplineId")}},
    {"list_packages", &commands::list_packages, "Package[]", {i64("projectId")}},
    {"create_package", &commands::create_package, "Package", {i64("projectId"), i64("disciplineId"), text("name")}},
    {"update_package_status", &commands::update_package_status, "null", {i64("id"), text("status")}},
    {"delete_package", &commands::delete_package, "null", {i64("id")}},
    {"list_package_items", &commands::list_package_items, "PackageItem[]", {i64("packageId")}},
    {"add_package_item",
     &commands::add_package_item,
     "PackageItem",
     {i64("packageId"), text("itemType"), opt_i64("sectionId"), opt_i64("sourceDocumentId")}},
    {"set_package_items", &commands::set_package_items, "null", {i64("packageId"), i64_array("sectionIds")}},
    {"remove_package_item", &commands::remove_package_item, "null", {i64("id")}},
};

constexpr bool keys_are_unique() {
    for (const Entry& e : kCommands)
        for (std::size_t i = 0; i < e.arg_count(); ++i)
            for (std::size_t j = i + 1; j < e.arg_count(); ++j)
                if (e.args[i].key == e.args[j].key) return false;
    return true;
}
static_assert(keys_are_unique(), "a command declares an argument key twice");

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

namespace {

const Entry* find_entry(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    for (const Entry& e : kCommands) {
        if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
    }
    return nullptr;
}

}  // namespace

commands::Command find_command(std::string_view name) {
    const Entry* e = find_entry(name);
    return e ? e->fn : commands::Command{};
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> out;
    for (const Entry& e : kCommands) out.push_back(e.name);
    return out;
}

ojson command_contract() {
    ojson out = ojson::object();
    for (const Entry& e : kCommands) {
        ojson args = ojson::object();
        for (std::size_t i = 0; i < e.arg_count(); ++i) args[std::string(e.args[i].key)] = std::string(e.args[i].type);
        out[std::string(e.name)] = ojson{{"args", std::move(args)}, {"reply", std::string(e.reply)}};
    }
    return out;
}

shell::Reply run_command(shell::AppHandle& app, commands::Command fn, std::string_view name, json& args) {
    shell::Reply r;
    try {
        const Entry* e = find_entry(name);
        Args a = e ? Args(name, args, ArgDecl{e->args, e->arg_count()}) : Args(name, args);
        if (fn.text) {
            r.body = std::move(fn.text(app, a).text);  // written as JSON text already: passed on as it is
        } else {
            r.body = dump_json(fn.value(app, a));
        }
    } catch (const ArgError& e) {
        r.ok = false;
        r.body = e.text();
        r.kind = shell::ErrorKind::Argument;
    } catch (const commands::CommandError& e) {
        r.ok = false;
        r.body = e.text();
        r.kind = e.kind();
    } catch (const sql::Failure& e) {
        r.ok = false;
        r.body = e.text();
        r.kind = commands::is_busy(e) ? shell::ErrorKind::Busy : shell::ErrorKind::Refusal;
    } catch (const std::exception& e) {
        r.ok = false;
        r.body = std::string("internal error: ") + e.what();
        r.kind = shell::ErrorKind::Internal;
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
        inv.reply(shell::Reply{false, std::move(inv.refused), {}, false, shell::ErrorKind::Argument});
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
