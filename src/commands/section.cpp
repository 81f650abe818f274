#include "commands/commands.hpp"

namespace qs::commands {

ojson list_sections_by_document(AppHandle&, Args&) { fail("not implemented"); }

ojson list_sections_by_project(AppHandle&, Args&) { fail("not implemented"); }

ojson create_section(AppHandle&, Args&) { fail("not implemented"); }

ojson update_section(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_section(AppHandle&, Args&) { fail("not implemented"); }

ojson save_section_drafts(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
