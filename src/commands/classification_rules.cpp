// Entry points of the template subdiscipline and classification-rule commands;
// the operations live in the template module.
#include "commands/commands.hpp"

namespace qs::commands {

ojson add_template_subdiscipline(AppHandle&, Args&) { fail("not implemented"); }

ojson list_template_subdisciplines(AppHandle&, Args&) { fail("not implemented"); }

ojson add_template_classification_rule(AppHandle&, Args&) { fail("not implemented"); }

ojson list_template_classification_rules(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
