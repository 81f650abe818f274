// The command table: every name the page may call, matched byte for byte,
// each matched call run as one task on the worker pool.
#include "app/command_table.hpp"

#include "commands/commands.hpp"
#include "commands/fs_paths.hpp"
#include "shell/fs_scope.hpp"
#include "shell/limits.hpp"
#include "shell/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace qs::app {

namespace {

using limits::kMaxArgs;
using limits::kMaxTextLists;
using limits::kMaxTexts;

// A list of failure texts, the unused places left empty.
struct Texts {
    std::string_view list[kMaxTexts] = {};

    constexpr const std::string_view* begin() const { return list; }
    constexpr const std::string_view* end() const {
        std::size_t n = 0;
        while (n < kMaxTexts && !list[n].empty()) ++n;
        return list + n;
    }
};

// One command: its name, its function, the record it answers (as the page's
// records name it: "Project", "Project[]", "null", ...), the arguments it
// reads, each with the accessor it reads it through, and the failure texts
// it may answer as its own (the refusal and busy kinds): the shared lists of
// the helpers it goes through and its own texts, "{}" standing for any text
// filled in. Args refuses, as an internal error, a read the declaration does
// not list, and the tests' strict mode answers a failure text outside the
// lists as one, so every test that runs a command checks its reads and its
// failures against its declaration; the page's map of commands is checked
// against the same declarations (`--contract`). Not listed: the argument
// errors and "internal error: ...", which any command may answer.
struct Entry {
    std::string_view name;
    commands::Command fn;
    std::string_view reply;
    ArgSpec args[kMaxArgs] = {};
    const Texts* shared[kMaxTextLists] = {};
    Texts texts = {};

    constexpr std::size_t arg_count() const {
        std::size_t n = 0;
        while (n < kMaxArgs && !args[n].key.empty()) ++n;
        return n;
    }
    // Calls `fn` with each failure text, the shared lists' first.
    template <class Fn>
    constexpr void each_failure(Fn&& fn) const {
        for (const Texts* list : shared)
            if (list)
                for (std::string_view t : *list) fn(t);
        for (std::string_view t : texts) fn(t);
    }
};

// The shared lists, by the helper whose texts they are.
// get_db_pool: every command that opens the database.
constexpr Texts kDatabase = {"数据库未加载"};
// validate_path: every path argument.
constexpr Texts kPathRule = {commands::kInvalidPath};
// A source file opened as the page's own reads are (a regular file below the
// home folder).
constexpr Texts kSourceFile = {shell::kOutsideScope, "无法打开文件: {}: {}"};
// A file qpdf cannot read.
constexpr Texts kPdfStructure = {"不是 PDF 文件", "PDF 文件已损坏，无法修复"};
// A file written whole beside its target, its folders made first.
constexpr Texts kFileWrite = {"无法确定父目录", "创建目录失败: {}", "写入文件失败: {}",
                              commands::fsx::kFolderRefusesNewFile};
// A chapter's pages refused by the cut, told from the source.
constexpr Texts kChapterCut = {"文件已加密，无法提取章节页面: {}", "章节页码超出文件页数: {} p{}-{}（共 {} 页）",
                               "章节页码无效: {} p{}-{}", "提取章节页面失败: {}"};
// A package's export folder opened to list or trash its files.
constexpr Texts kExportFolder = {"读取文件夹失败: {}", "文件夹路径必须是绝对路径: {}", "文件夹路径中含有符号链接: {}",
                                 "不能使用根目录或主目录作为导出文件夹: {}"};
// A discipline's name and export folder checked before it is written.
constexpr Texts kDisciplineChecks = {"专业导出文件夹名称无效: {}", "检查专业名称失败: {}", "专业 '{}' 已存在"};
// A chapter's page range checked against the document's other chapters.
constexpr Texts kChapterRange = {"章节页码无效: {}", "检查章节重叠失败: {}", "第 {} 页已被其他章节占用"};
// A classification by hand: the level's ids and the rows they name.
constexpr Texts kClassificationTarget = {"专业级分类必须提供 discipline_id",
                                         "子专业级分类必须提供 discipline_id",
                                         "子专业级分类必须提供 subdiscipline_id",
                                         "分类层级无效",
                                         "检查专业失败: {}",
                                         "指定的专业不存在",
                                         "检查子专业失败: {}",
                                         "指定的子专业不存在",
                                         "子专业不属于指定专业",
                                         "指定的专业不属于本项目"};
// The classification written to one document, or to one chapter.
constexpr Texts kDocumentClassification = {"更新文档分类失败: {}", "获取文档失败: {}"};
constexpr Texts kSectionClassification = {"更新章节分类失败: {}", "获取章节失败: {}"};
// The document of a chapter put into a package.
constexpr Texts kChapterDocument = {"查询章节所属文档失败: {}", "章节不存在"};
// A template discipline or subdiscipline added (by hand or by the seed).
constexpr Texts kTemplateDisciplineInsert = {"模板专业导出文件夹名称无效: {}", "检查模板专业名称失败: {}",
                                             "模板专业 '{}' 已存在", "获取排序失败: {}", "添加模板专业失败: {}"};
constexpr Texts kTemplateSubdisciplineInsert = {"检查模板子专业名称失败: {}", "模板子专业 '{}' 已存在",
                                                "获取模板子专业排序失败: {}", "添加模板子专业失败: {}"};
// The seed of the data-centre template.
constexpr Texts kTemplateSeed = {"获取模板专业列表失败: {}", "获取模板子专业列表失败: {}", "清理旧模板分组失败: {}"};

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
    {"list_projects", &commands::list_projects, "Project[]", {}, {&kDatabase}, {"获取项目列表失败: {}"}},
    {"create_project",
     &commands::create_project,
     "Project",
     {text("name"), opt_text("description"), opt_i64("templateId")},
     {&kDatabase},
     {"创建项目失败: {}"}},
    {"update_project",
     &commands::update_project,
     "Project",
     {i64("id"), text("name"), opt_text("description"), opt_i64("templateId")},
     {&kDatabase},
     {"更新项目失败: {}", "读取更新后的项目失败: {}"}},
    {"update_project_template",
     &commands::update_project_template,
     "Project",
     {i64("id"), opt_i64("templateId")},
     {&kDatabase},
     {"更新项目模板失败: {}", "读取更新后的项目失败: {}"}},
    {"delete_project",
     &commands::delete_project,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除项目相关包内容失败: {}", "删除项目相关包失败: {}", "删除项目相关专业失败: {}", "删除项目相关章节失败: {}",
      "删除项目相关文档失败: {}", "删除项目失败: {}"}},
    {"list_disciplines",
     &commands::list_disciplines,
     "Discipline[]",
     {i64("projectId")},
     {&kDatabase},
     {"获取专业列表失败: {}"}},
    {"create_discipline",
     &commands::create_discipline,
     "Discipline",
     {i64("projectId"), text("name"), opt_text("exportFolder")},
     {&kDatabase, &kDisciplineChecks},
     {"获取排序失败: {}", "创建专业失败: {}"}},
    {"update_discipline",
     &commands::update_discipline,
     "null",
     {i64("id"), opt_text("name"), opt_text("exportFolder"), opt_i64("sortOrder")},
     {&kDatabase, &kDisciplineChecks},
     {"获取专业失败: {}", "更新专业失败: {}"}},
    {"delete_discipline",
     &commands::delete_discipline,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除专业相关包内容失败: {}", "删除专业相关包失败: {}", "删除专业失败: {}"}},
    {"import_pdf",
     &commands::import_pdf,
     "SourceDocument",
     {i64("projectId"), text("filePath"), text("fileName"), i64("pageCount"), i64("fileSize"), text("md5")},
     {&kPathRule, &kDatabase},
     {"导入PDF失败: {}"}},
    {"import_pdfs",
     &commands::import_pdfs,
     "SourceDocument[]",
     {i64("projectId"), value("documents", "ImportPdfInput[]")},
     {&kPathRule, &kDatabase},
     {"导入PDF失败: {}"}},
    {"list_documents",
     &commands::list_documents,
     "SourceDocument[]",
     {i64("projectId")},
     {&kDatabase},
     {"获取文档列表失败: {}"}},
    {"list_document_rows",
     &commands::list_document_rows,
     "DocumentColumns",
     {i64("projectId")},
     {&kDatabase},
     {"获取文档列表失败: {}"}},
    {"check_duplicate_md5",
     &commands::check_duplicate_md5,
     "SourceDocument | null",
     {i64("projectId"), text("md5"), opt_text("filePath")},
     {&kDatabase},
     {"检查MD5失败: {}"}},
    {"relink_document",
     &commands::relink_document,
     "null",
     {i64("id"), text("newFilePath"), opt_i64("fileSize"), opt_text("md5"), opt_i64("pageCount")},
     {&kPathRule, &kDatabase},
     {"重新关联文档失败: {}", "该文件已是本项目的文档: {}"}},
    {"update_document_type",
     &commands::update_document_type,
     "null",
     {i64("id"), text("documentType")},
     {&kDatabase},
     {"更新文档分类失败: {}"}},
    {"delete_document",
     &commands::delete_document,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除文档相关包项失败: {}", "删除文档相关章节失败: {}", "删除文档失败: {}"}},
    {"check_file_exists", &commands::check_file_exists, "boolean", {text("filePath")}, {&kPathRule}, {}},
    {"check_files_exist", &commands::check_files_exist, "boolean[]", {value("filePaths", "string[]")}, {&kPathRule}, {}},
    {"list_pdfs_in_folder",
     &commands::list_pdfs_in_folder,
     "FolderScan",
     {text("folderPath")},
     {&kPathRule},
     {"路径不是文件夹", "读取文件夹失败: {}", "读取目录项失败: {}"}},
    {"save_pdf_bytes", &commands::save_pdf_bytes, "null", {text("filePath"), bytes("data")}, {&kPathRule, &kFileWrite}, {}},
    {"copy_document_file",
     &commands::copy_document_file,
     "null",
     {text("sourcePath"), text("targetPath"), boolean("checkOnly")},
     {&kPathRule, &kFileWrite},
     {"源文件无法读取: {}: {}"}},
    {"check_path_exists", &commands::check_path_exists, "boolean", {text("path")}, {&kPathRule}, {}},
    {"create_directory", &commands::create_directory, "null", {text("path")}, {&kPathRule}, {"创建目录失败: {}"}},
    {"export_zip",
     &commands::export_zip,
     "SkippedLink[]",
     {text("sourceDir"), text("zipPath")},
     {&kPathRule},
     {"创建ZIP文件失败: {}", "无法确定目录名", "读取目录失败: {}", "读取目录项失败: {}", "写入ZIP目录失败: {}",
      "写入ZIP文件失败: {}", "打开文件失败: {}", "写入ZIP数据失败: 文件过大，超出 ZIP 条目的大小上限", "写入ZIP数据失败: {}",
      "完成ZIP写入失败: {}", commands::fsx::kFolderRefusesNewFile}},
    {"list_folder_files",
     &commands::list_folder_files,
     "string[]",
     {text("folderPath")},
     {&kPathRule, &kExportFolder},
     {"读取目录项失败: {}"}},
    {"trash_folder_files",
     &commands::trash_folder_files,
     "null",
     {text("folderPath"), value("names", "string[]")},
     {&kPathRule, &kExportFolder},
     {"文件名无效: {}", "导出文件夹在检查后被改动，未移动其中的文件: {}",
      "导出文件夹所在的文件系统没有回收站，这些文件已保留: {}", "移到回收站失败: {}: {}"}},
    {"read_file_facts",
     &commands::read_file_facts,
     "FileFacts",
     {text("filePath"), boolean("countPages")},
     {&kPathRule, &kSourceFile, &kPdfStructure},
     {"计算MD5失败", "读取文件失败: {}: {}"}},
    {"inspect_pdf", &commands::inspect_pdf, "PdfFacts", {text("filePath")}, {&kPathRule, &kSourceFile, &kPdfStructure}, {}},
    {"extract_pdf_pages",
     &commands::extract_pdf_pages,
     "null",
     {text("sourcePath"), i64("startPage"), i64("endPage"), text("targetPath")},
     {&kPathRule, &kSourceFile, &kPdfStructure, &kFileWrite, &kChapterCut}},
    {"extract_pdf_chapters",
     &commands::extract_pdf_chapters,
     "null",
     {text("sourcePath"), value("chapters", "ChapterCut[]")},
     {&kPathRule, &kSourceFile, &kPdfStructure, &kFileWrite, &kChapterCut}},
    {"create_template",
     &commands::create_template,
     "Template",
     {text("name"), opt_text("description")},
     {&kDatabase},
     {"创建模板失败: {}"}},
    {"list_templates", &commands::list_templates, "Template[]", {}, {&kDatabase}, {"获取模板列表失败: {}"}},
    {"delete_template",
     &commands::delete_template,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除模板章节模式失败: {}", "删除模板分类规则失败: {}", "删除模板子专业失败: {}", "删除模板专业失败: {}",
      "删除模板失败: {}"}},
    {"add_template_discipline",
     &commands::add_template_discipline,
     "TemplateDiscipline",
     {i64("templateId"), text("name"), opt_text("exportFolder")},
     {&kDatabase, &kTemplateDisciplineInsert}},
    {"update_template_discipline",
     &commands::update_template_discipline,
     "TemplateDiscipline",
     {i64("id"), text("name"), opt_text("exportFolder")},
     {&kDatabase},
     {"模板专业导出文件夹名称无效: {}", "获取模板专业失败: {}", "模板专业不存在", "检查模板专业名称失败: {}",
      "模板专业 '{}' 已存在", "更新模板专业失败: {}"}},
    {"delete_template_discipline",
     &commands::delete_template_discipline,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除模板专业失败: {}"}},
    {"list_template_disciplines",
     &commands::list_template_disciplines,
     "TemplateDiscipline[]",
     {i64("templateId")},
     {&kDatabase},
     {"获取模板专业列表失败: {}"}},
    {"add_template_subdiscipline",
     &commands::add_template_subdiscipline,
     "TemplateSubdiscipline",
     {i64("templateDisciplineId"), text("name")},
     {&kDatabase, &kTemplateSubdisciplineInsert}},
    {"list_template_subdisciplines",
     &commands::list_template_subdisciplines,
     "TemplateSubdiscipline[]",
     {i64("templateDisciplineId")},
     {&kDatabase},
     {"获取模板子专业列表失败: {}"}},
    {"update_template_subdiscipline",
     &commands::update_template_subdiscipline,
     "TemplateSubdiscipline",
     {i64("id"), text("name")},
     {&kDatabase},
     {"获取模板子专业失败: {}", "模板子专业不存在", "检查模板子专业名称失败: {}", "模板子专业 '{}' 已存在",
      "更新模板子专业失败: {}"}},
    {"delete_template_subdiscipline",
     &commands::delete_template_subdiscipline,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除模板子专业失败: {}"}},
    {"add_template_section_pattern",
     &commands::add_template_section_pattern,
     "TemplateSectionPattern",
     {i64("templateId"), text("nameKeyword"), text("sectionType")},
     {&kDatabase},
     {"添加模板章节模式失败: {}"}},
    {"list_template_section_patterns",
     &commands::list_template_section_patterns,
     "TemplateSectionPattern[]",
     {i64("templateId")},
     {&kDatabase},
     {"获取模板章节模式列表失败: {}"}},
    {"add_template_classification_rule",
     &commands::add_template_classification_rule,
     "TemplateClassificationRule",
     {i64("templateId"), text("name"), opt_i64("enabled"), opt_i64("priority"), text("matchScope"), text("matchType"),
      text("keywords"), text("targetLevel"), opt_i64("targetTemplateDisciplineId"),
      opt_i64("targetTemplateSubdisciplineId")},
     {&kDatabase},
     {"enabled 只能为 0 或 1", "match_scope 无效", "match_type 无效", "专业级规则必须提供目标模板专业",
      "专业级规则不能提供目标模板子专业", "子专业级规则必须提供目标模板专业和子专业", "target_level 无效",
      "keywords 不能为空", "检查模板专业失败: {}", "目标模板专业不存在", "检查模板子专业失败: {}", "目标模板子专业不存在",
      "目标模板子专业不属于指定模板专业", "添加模板分类规则失败: {}"}},
    {"list_template_classification_rules",
     &commands::list_template_classification_rules,
     "TemplateClassificationRule[]",
     {i64("templateId")},
     {&kDatabase},
     {"获取模板分类规则列表失败: {}"}},
    {"ensure_default_template",
     &commands::ensure_default_template,
     "Template",
     {},
     {&kDatabase, &kTemplateSeed, &kTemplateDisciplineInsert, &kTemplateSubdisciplineInsert},
     {"查询默认模板失败: {}", "创建模板失败: {}"}},
    {"seed_data_center_template",
     &commands::seed_data_center_template,
     "null",
     {i64("templateId")},
     {&kDatabase, &kTemplateSeed, &kTemplateDisciplineInsert, &kTemplateSubdisciplineInsert}},
    {"delete_template_legacy_groups",
     &commands::delete_template_legacy_groups,
     "null",
     {i64("templateId")},
     {&kDatabase},
     {"清理旧模板分组失败: {}"}},
    {"list_sections_by_document",
     &commands::list_sections_by_document,
     "Section[]",
     {i64("sourceDocumentId")},
     {&kDatabase},
     {"获取章节列表失败: {}"}},
    {"list_sections_by_project",
     &commands::list_sections_by_project,
     "Section[]",
     {i64("projectId")},
     {&kDatabase},
     {"获取项目章节列表失败: {}"}},
    {"create_section",
     &commands::create_section,
     "Section",
     {i64("sourceDocumentId"), text("name"), i64("startPage"), i64("endPage"), text("sectionType")},
     {&kDatabase, &kChapterRange},
     {"创建章节失败: {}"}},
    {"update_section",
     &commands::update_section,
     "null",
     {i64("id"), text("name"), i64("startPage"), i64("endPage"), text("sectionType")},
     {&kDatabase, &kChapterRange},
     {"更新章节失败: {}"}},
    {"delete_section",
     &commands::delete_section,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除章节相关包项失败: {}", "删除章节失败: {}"}},
    {"save_section_drafts",
     &commands::save_section_drafts,
     "Section[]",
     {i64("sourceDocumentId"), boolean("replaceExisting"), value("drafts", "SectionDraftInput[]")},
     {&kDatabase},
     {"读取源文档页数失败: {}", "源文档不存在", "至少需要一个章节草稿", "章节名称不能为空", "章节页码无效: {}",
      "章节页码超出文档范围: {}", "章节类型无效", "章节草稿存在重叠: {} 与 {}", "开启章节保存事务失败: {}",
      "读取现有章节失败: {}", "章节页码与现有章节冲突: {} / {}", "删除旧章节关联包项失败: {}", "删除旧章节失败: {}",
      "保存章节草稿失败: {}", "提交章节草稿失败: {}", "读取保存后的章节失败: {}"}},
    {"update_section_classification",
     &commands::update_section_classification,
     "Section",
     {i64("id"), text("classificationLevel"), opt_i64("disciplineId"), opt_i64("subdisciplineId")},
     {&kDatabase, &kClassificationTarget, &kSectionClassification}},
    {"reset_section_classification",
     &commands::reset_section_classification,
     "Section",
     {i64("id")},
     {&kDatabase, &kSectionClassification}},
    {"list_subdisciplines",
     &commands::list_subdisciplines,
     "Subdiscipline[]",
     {i64("projectId")},
     {&kDatabase},
     {"获取子专业列表失败: {}"}},
    {"create_subdiscipline",
     &commands::create_subdiscipline,
     "Subdiscipline",
     {i64("disciplineId"), text("name")},
     {&kDatabase},
     {"检查子专业名称失败: {}", "子专业 '{}' 已存在", "获取子专业排序失败: {}", "创建子专业失败: {}"}},
    {"update_document_classification",
     &commands::update_document_classification,
     "SourceDocument",
     {i64("id"), text("classificationLevel"), opt_i64("disciplineId"), opt_i64("subdisciplineId")},
     {&kDatabase, &kClassificationTarget, &kDocumentClassification}},
    {"reset_document_classification",
     &commands::reset_document_classification,
     "SourceDocument",
     {i64("id")},
     {&kDatabase, &kDocumentClassification}},
    {"run_project_classification",
     &commands::run_project_classification,
     "SourceDocument[]",
     {i64("templateId"), i64("projectId")},
     {&kDatabase, &kDocumentClassification},
     {"获取模板分类规则列表失败: {}", "开启自动分类事务失败: {}", "获取项目文档失败: {}", "获取专业列表失败: {}",
      "获取模板专业失败: {}", "获取子专业列表失败: {}", "获取模板子专业失败: {}", "提交自动分类结果失败: {}"}},
    {"list_computed_packages",
     &commands::list_computed_packages,
     "ComputedPackage[]",
     {i64("projectId")},
     {&kDatabase},
     {"获取项目文档失败: {}", "获取项目章节失败: {}", "获取专业列表失败: {}", "获取子专业列表失败: {}"}},
    {"list_computed_package_documents",
     &commands::list_computed_package_documents,
     "ComputedPackageDocument[]",
     {i64("projectId"), i64("disciplineId"), opt_i64("subdisciplineId")},
     {&kDatabase},
     {"获取项目文档失败: {}"}},
    {"list_packages", &commands::list_packages, "Package[]", {i64("projectId")}, {&kDatabase}, {"获取文档包列表失败: {}"}},
    {"create_package",
     &commands::create_package,
     "Package",
     {i64("projectId"), i64("disciplineId"), text("name")},
     {&kDatabase},
     {"创建文档包失败: {}"}},
    {"update_package_status",
     &commands::update_package_status,
     "null",
     {i64("id"), text("status")},
     {&kDatabase},
     {"状态无效: 必须为 'draft' 或 'exported'", "更新文档包状态失败: {}"}},
    {"delete_package",
     &commands::delete_package,
     "null",
     {i64("id")},
     {&kDatabase},
     {"删除文档包内容失败: {}", "删除文档包失败: {}"}},
    {"list_package_items",
     &commands::list_package_items,
     "PackageItem[]",
     {i64("packageId")},
     {&kDatabase},
     {"获取包项列表失败: {}"}},
    {"add_package_item",
     &commands::add_package_item,
     "PackageItem",
     {i64("packageId"), text("itemType"), opt_i64("sectionId"), opt_i64("sourceDocumentId")},
     {&kDatabase, &kChapterDocument},
     {"整本文档包项缺少文档ID", "章节包项缺少章节ID", "不支持的包项类型", "清理同源章节失败: {}", "清理同源整本文档失败: {}",
      "获取排序失败: {}", "添加包项失败: {}"}},
    {"set_package_items",
     &commands::set_package_items,
     "null",
     {i64("packageId"), i64_array("sectionIds")},
     {&kDatabase, &kChapterDocument},
     {"清除包项失败: {}", "插入包项失败: {}"}},
    {"remove_package_item", &commands::remove_package_item, "null", {i64("id")}, {&kDatabase}, {"删除包项失败: {}"}},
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

constexpr bool failures_are_unique() {
    for (const Entry& e : kCommands) {
        bool unique = true;
        std::size_t i = 0;
        e.each_failure([&](std::string_view a) {
            std::size_t j = 0;
            e.each_failure([&](std::string_view b) {
                if (j++ > i && a == b) unique = false;
            });
            ++i;
        });
        if (!unique) return false;
    }
    return true;
}
static_assert(failures_are_unique(), "a command lists a failure text twice");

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
        ojson failures = ojson::array();
        e.each_failure([&](std::string_view t) { failures.push_back(std::string(t)); });
        out[std::string(e.name)] = ojson{
            {"args", std::move(args)}, {"reply", std::string(e.reply)}, {"failures", std::move(failures)}};
    }
    return out;
}

namespace {

std::atomic<bool> g_strict_failures{false};

// Whether `text` is `tmpl` with each "{}" replaced by some text, the empty
// one included. The fixed pieces between the holes are found leftmost
// first, which is enough when the holes match anything.
bool fills_template(std::string_view tmpl, std::string_view text) {
    std::size_t hole = tmpl.find("{}");
    if (hole == std::string_view::npos) return tmpl == text;
    if (!text.starts_with(tmpl.substr(0, hole))) return false;
    std::size_t at = hole;
    for (;;) {
        std::size_t from = hole + 2;
        hole = tmpl.find("{}", from);
        if (hole == std::string_view::npos) {
            std::string_view last = tmpl.substr(from);
            return text.size() - at >= last.size() && text.ends_with(last);
        }
        std::size_t found = text.find(tmpl.substr(from, hole - from), at);
        if (found == std::string_view::npos) return false;
        at = found + (hole - from);
    }
}

bool declares_failure(const Entry& e, std::string_view text) {
    bool found = false;
    e.each_failure([&](std::string_view t) { found = found || fills_template(t, text); });
    return found;
}

}  // namespace

void set_strict_failure_texts(bool strict) { g_strict_failures.store(strict); }

shell::Reply run_command(shell::AppHandle& app, commands::Command fn, std::string_view name, json& args) {
    shell::Reply r;
    const Entry* e = find_entry(name);
    try {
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
    } catch (const commands::CommandError& f) {
        r.ok = false;
        r.body = f.text();
        r.kind = f.kind();
        if (e && !declares_failure(*e, f.text())) {
            std::string what = "command " + std::string(name) + " answered the undeclared failure text " + f.text();
            if (g_strict_failures.load()) {
                r.body = "internal error: " + what;
                r.kind = shell::ErrorKind::Internal;
                log::error("quillstone_lib", what);
            } else {
                log::warn("quillstone_lib", what);
            }
        }
    } catch (const sql::Failure& f) {
        r.ok = false;
        r.body = f.text();
        r.kind = commands::is_busy(f) ? shell::ErrorKind::Busy : shell::ErrorKind::Refusal;
    } catch (const std::exception& f) {
        r.ok = false;
        r.body = std::string("internal error: ") + f.what();
        r.kind = shell::ErrorKind::Internal;
        log::error("quillstone_lib", "command " + std::string(name) + " failed: " + f.what());
    }
    return r;
}

namespace {

// Reads of the project, template and discipline tables and of one
// document's chapters: none writes, none grows with the number of documents
// or chapters of a project, and none touches a file other than the database
// (a path on a hung mount would hold the channel's reader thread they run on).
// Reviewed one by one: each reads small tables only (projects, templates,
// disciplines, one document's chapters), writes nothing and touches no file
// or folder. The dispatch test runs each on a connection that cannot write,
// over a project of 10,000 documents.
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
