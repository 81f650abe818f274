// The file-system scope granted to the page: everything below the user's
// home folder, after symbolic links are resolved.
#pragma once

#include <string>

namespace qs::shell {

// The resolved path when `path` lies below `home`, else an empty string.
std::string resolve_in_scope(const std::string& home, const std::string& path);

}  // namespace qs::shell
