#include "commands/commands.hpp"

namespace qs::commands {

ojson list_pdfs_in_folder(AppHandle&, Args&) { fail("not implemented"); }

ojson save_pdf_bytes(AppHandle&, Args&) { fail("not implemented"); }

ojson check_path_exists(AppHandle&, Args&) { fail("not implemented"); }

ojson create_directory(AppHandle&, Args&) { fail("not implemented"); }

ojson export_zip(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
