// The fields of the records the commands answer, by record name, as their
// QS_RECORD lines give them: the page's record types are checked against it.
#include "app/command_table.hpp"
#include "commands/records.hpp"

namespace qs::app {

namespace {

template <class Record>
void add(ojson& out, const char* name) {
    ojson fields = ojson::array();
    for (std::string_view column : Record::column_names()) fields.push_back(std::string(column));
    out[name] = std::move(fields);
}

}  // namespace

ojson record_fields() {
    using namespace commands;
    ojson out = ojson::object();
    add<Project>(out, "Project");
    add<Discipline>(out, "Discipline");
    add<SourceDocument>(out, "SourceDocument");
    add<PdfFileInfo>(out, "PdfFileInfo");
    add<Template>(out, "Template");
    add<TemplateDiscipline>(out, "TemplateDiscipline");
    add<TemplateSubdiscipline>(out, "TemplateSubdiscipline");
    add<TemplateSectionPattern>(out, "TemplateSectionPattern");
    add<TemplateClassificationRule>(out, "TemplateClassificationRule");
    add<Subdiscipline>(out, "Subdiscipline");
    add<Section>(out, "Section");
    add<ComputedPackage>(out, "ComputedPackage");
    add<ComputedPackageDocument>(out, "ComputedPackageDocument");
    add<Package>(out, "Package");
    add<PackageItem>(out, "PackageItem");
    return out;
}

}  // namespace qs::app
