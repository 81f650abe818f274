#include "commands/commands.hpp"

namespace qs::commands {

ojson create_template(AppHandle&, Args&) { fail("not implemented"); }

ojson list_templates(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template(AppHandle&, Args&) { fail("not implemented"); }

ojson add_template_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson update_template_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template_discipline(AppHandle&, Args&) { fail("not implemented"); }

ojson list_template_disciplines(AppHandle&, Args&) { fail("not implemented"); }

ojson update_template_subdiscipline(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template_subdiscipline(AppHandle&, Args&) { fail("not implemented"); }

ojson add_template_section_pattern(AppHandle&, Args&) { fail("not implemented"); }

ojson list_template_section_patterns(AppHandle&, Args&) { fail("not implemented"); }

ojson ensure_default_template(AppHandle&, Args&) { fail("not implemented"); }

ojson seed_data_center_template(AppHandle&, Args&) { fail("not implemented"); }

ojson delete_template_legacy_groups(AppHandle&, Args&) { fail("not implemented"); }

}  // namespace qs::commands
