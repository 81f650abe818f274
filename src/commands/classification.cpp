#include "commands/commands.hpp"

namespace qs::commands {

ojson update_section_classification(AppHandle&, Args&) { fail("not implemented"); }

ojson reset_section_classification(AppHandle&, Args&) { fail("not implemented"); }

ojson list_subdisciplines(AppHandle&, Args&) { fail("not implemented"); }

ojson create_subdiscipline(AppHandle&, Args&) { fail("not implemented"); }

ojson update_document_classification(AppHandle&, Args&) { fail("not implemented"); }

ojson reset_document_classification(AppHandle&, Args&) { fail("not implemented"); }

ojson run_project_classification(AppHandle&, Args&) { fail("not implemented"); }

ojson list_computed_packages(AppHandle&, Args&) { fail("not implemented"); }

ojson list_computed_package_documents(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
