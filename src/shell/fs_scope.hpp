// The file-system scope granted to the page: everything below the user's
// home folder, after symbolic links are resolved.
#pragma once

#include <string>

namespace qs::shell {

// Opens `path` for reading when what the kernel reaches through it (links
// followed, ".." taken as the kernel takes it) is a regular file strictly
// below the real `home`. Returns the descriptor, or -1 with `error` holding
// the whole failure text: "不允许读取此文件: {path}（不在用户的主文件夹下）"
// outside the scope, else "无法打开文件: {path}: {reason}" (a FIFO, socket or
// device is refused as not a regular file before anything could block on it).
int open_in_scope(const std::string& home, const std::string& path, std::string& error);

}  // namespace qs::shell
