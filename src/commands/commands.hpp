// The commands answered to the front end, by module. The list commands
// answer their reply as JSON text written straight from the rows.
#pragma once

#include "commands/common.hpp"

namespace qs::commands {

// project
JsonText list_projects(AppHandle& app, Args& args);
ojson create_project(AppHandle& app, Args& args);
ojson update_project(AppHandle& app, Args& args);
ojson update_project_template(AppHandle& app, Args& args);
ojson delete_project(AppHandle& app, Args& args);

// discipline
JsonText list_disciplines(AppHandle& app, Args& args);
ojson create_discipline(AppHandle& app, Args& args);
ojson update_discipline(AppHandle& app, Args& args);
ojson delete_discipline(AppHandle& app, Args& args);

// document
ojson import_pdf(AppHandle& app, Args& args);
ojson import_pdfs(AppHandle& app, Args& args);
JsonText list_documents(AppHandle& app, Args& args);
JsonText list_document_rows(AppHandle& app, Args& args);
ojson check_duplicate_md5(AppHandle& app, Args& args);
ojson relink_document(AppHandle& app, Args& args);
ojson update_document_type(AppHandle& app, Args& args);
ojson delete_document(AppHandle& app, Args& args);
ojson check_file_exists(AppHandle& app, Args& args);
// The same check of many files, answered in their order.
ojson check_files_exist(AppHandle& app, Args& args);

// export
ojson list_pdfs_in_folder(AppHandle& app, Args& args);
ojson save_pdf_bytes(AppHandle& app, Args& args);
ojson copy_document_file(AppHandle& app, Args& args);
ojson check_path_exists(AppHandle& app, Args& args);
ojson create_directory(AppHandle& app, Args& args);
ojson export_zip(AppHandle& app, Args& args);
ojson list_folder_files(AppHandle& app, Args& args);
ojson trash_folder_files(AppHandle& app, Args& args);

// pdf_file: the PDF structure work, with qpdf. Failures are answered without
// the action's prefix ("导入失败: ", "导出失败: "), which the page adds.
// {file_size, md5, page_count, encrypted, needs_password}; the page count
// (and the two flags) only with countPages, else 0 and false.
ojson read_file_facts(AppHandle& app, Args& args);
// {page_count, encrypted, needs_password}
ojson inspect_pdf(AppHandle& app, Args& args);
// Writes pages startPage..endPage of sourcePath into targetPath (replaced
// only once complete); null.
ojson extract_pdf_pages(AppHandle& app, Args& args);
// Writes the chapters [{startPage, endPage, targetPath}] of sourcePath in
// their order, each as extract_pdf_pages writes it, reading the source once;
// the first failure ends it, the chapters written before stay; null.
ojson extract_pdf_chapters(AppHandle& app, Args& args);

// template
ojson create_template(AppHandle& app, Args& args);
JsonText list_templates(AppHandle& app, Args& args);
ojson delete_template(AppHandle& app, Args& args);
ojson add_template_discipline(AppHandle& app, Args& args);
ojson update_template_discipline(AppHandle& app, Args& args);
ojson delete_template_discipline(AppHandle& app, Args& args);
JsonText list_template_disciplines(AppHandle& app, Args& args);
ojson add_template_subdiscipline(AppHandle& app, Args& args);
JsonText list_template_subdisciplines(AppHandle& app, Args& args);
ojson update_template_subdiscipline(AppHandle& app, Args& args);
ojson delete_template_subdiscipline(AppHandle& app, Args& args);
ojson add_template_section_pattern(AppHandle& app, Args& args);
JsonText list_template_section_patterns(AppHandle& app, Args& args);
ojson ensure_default_template(AppHandle& app, Args& args);
ojson seed_data_center_template(AppHandle& app, Args& args);
ojson delete_template_legacy_groups(AppHandle& app, Args& args);

// section
JsonText list_sections_by_document(AppHandle& app, Args& args);
JsonText list_sections_by_project(AppHandle& app, Args& args);
ojson create_section(AppHandle& app, Args& args);
ojson update_section(AppHandle& app, Args& args);
ojson delete_section(AppHandle& app, Args& args);
ojson save_section_drafts(AppHandle& app, Args& args);

// classification_rules
ojson add_template_classification_rule(AppHandle& app, Args& args);
JsonText list_template_classification_rules(AppHandle& app, Args& args);

// subdiscipline
JsonText list_subdisciplines(AppHandle& app, Args& args);
ojson create_subdiscipline(AppHandle& app, Args& args);

// classification
ojson update_section_classification(AppHandle& app, Args& args);
ojson reset_section_classification(AppHandle& app, Args& args);
ojson update_document_classification(AppHandle& app, Args& args);
ojson reset_document_classification(AppHandle& app, Args& args);

// rule_engine
JsonText run_project_classification(AppHandle& app, Args& args);

// computed_package
ojson list_computed_packages(AppHandle& app, Args& args);
JsonText list_computed_package_documents(AppHandle& app, Args& args);

// package
JsonText list_packages(AppHandle& app, Args& args);
ojson create_package(AppHandle& app, Args& args);
ojson update_package_status(AppHandle& app, Args& args);
ojson delete_package(AppHandle& app, Args& args);

// package_item
JsonText list_package_items(AppHandle& app, Args& args);
ojson add_package_item(AppHandle& app, Args& args);
ojson set_package_items(AppHandle& app, Args& args);
ojson remove_package_item(AppHandle& app, Args& args);

}  // namespace qs::commands
