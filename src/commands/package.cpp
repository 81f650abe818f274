#include "commands/commands.hpp"

namespace qs::commands {

ojson list_packages(AppHandle&, Args&) { fail("not implemented"); }

ojson create_package(AppHandle&, Args&) { fail("not implemented"); }

ojson update_package_status(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_package(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
