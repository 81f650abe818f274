// The file-system scope granted to the page: everything below the user's
// home folder, after symbolic links are resolved.
#pragma once

#include <string>

namespace qs::shell {

// Opens `path` for reading when what the kernel reaches through it (links
// followed, ".." taken as the kernel takes it) is a regular file strictly
// below the real `home`. Returns the descriptor, or -1 with `error` holding
// the whole failure text: "forbidden path: {path}, it is not below the
// user's home folder" outside the scope, else "failed to open file at path:
// {path} with error: {reason}" (a FIFO, socket or device is refused with
// "Not a regular file" before anything could block on it).
int open_in_scope(const std::string& home, const std::string& path, std::string& error);

}  // namespace qs::shell
