// The backend's limits that the page relies on, by their names in
// shell/limits.hpp: the page's module of limits is checked against them.
#include "app/command_table.hpp"
#include "shell/limits.hpp"

namespace qs::app {

ojson paired_limits() {
    ojson out = ojson::object();
    // The page sends no call text on the direct channel whose UTF-8 and call
    // number exceed it.
    out["kMaxCallFrame"] = limits::kMaxCallFrame;
    return out;
}

}  // namespace qs::app
