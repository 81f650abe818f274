#include "commands/commands.hpp"

namespace qs::commands {

ojson import_pdf(AppHandle&, Args&) { fail("not implemented"); }

ojson list_documents(AppHandle&, Args&) { fail("not implemented"); }

ojson check_duplicate_md5(AppHandle&, Args&) { fail("not implemented"); }

ojson relink_document(AppHandle&, Args&) { fail("not implemented"); }

ojson update_document_type(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_document(AppHandle&, Args&) { fail("not implemented"); }

ojson check_file_exists(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
