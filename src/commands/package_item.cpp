#include "commands/commands.hpp"

namespace qs::commands {

ojson list_package_items(AppHandle&, Args&) { fail("not implemented"); }

ojson add_package_item(AppHandle&, Args&) { fail("not implemented"); }

ojson set_package_items(AppHandle&, Args&) { fail("not implemented"); }

ojson remove_package_item(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
