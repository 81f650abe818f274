#include "commands/commands.hpp"

namespace qs::commands {

ojson list_disciplines(AppHandle&, Args&) { fail("not implemented"); }

ojson create_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson update_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_discipline(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
