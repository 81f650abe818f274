// The file-system scope of the page's reads and of the commands that read a
// source file: everything strictly below the user's home folder, and what
// the user picked in the open dialog during this session, as a desktop
// shell's dialog grants it: a picked file, and everything strictly below a
// picked folder. Links are resolved: a grant once, when it is made (the
// real file or folder the pick named); a read each time, so a link inside
// a picked folder that leads outside it reads only when its target is itself
// in the scope (below the home folder, below another picked folder, or a
// picked file).
#pragma once

#include <string>

namespace qs::shell {

// The text of a read refused by the scope; "{}" is the file as shown.
inline constexpr const char* kOutsideScope = "不能读取此文件: {}（它不在主目录中，也不是在打开对话框中选择的）";

// Grants the file (or, with `folder`, every file below the folder) the
// system path `path` names now. A path that cannot be resolved grants
// nothing. The grants last as long as the process.
void grant_read(const std::string& path, bool folder);
// Forgets every grant (for tests).
void clear_read_grants();
// The grants are written to `file` whenever they change (the web process's
// module reads them there); "" stops it.
void mirror_read_grants(const std::string& file);
// Takes the grants written to `file` by another process in place of this
// process's own, when the file changed since it was last taken.
void load_read_grants(const std::string& file);

// Whether what the system path `path` leads to (links followed) lies in the
// scope; false when it cannot be resolved.
bool in_read_scope(const std::string& home, const std::string& path);

// Opens the system path `path` for reading when what the kernel reaches
// through it (links followed, ".." taken as the kernel takes it) is a regular
// file in the scope (strictly below the real `home`, or granted). Returns the
// descriptor, or -1 with `error` holding the whole failure text: kOutsideScope
// filled with the shown path outside the scope, else "无法打开文件: {path}:
// {reason}" (a FIFO, socket or device is refused as not a regular file
// before anything could block on it).
int open_in_scope(const std::string& home, const std::string& path, std::string& error);

}  // namespace qs::shell
