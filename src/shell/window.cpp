// placeholder, replaced below
#include "shell/app.hpp"
namespace qs::shell { int run_window(AppHandle&, SetupFn) { return 0; } }
