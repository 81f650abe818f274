// Path texts and small file-system steps shared by the export and folder
// commands. Paths are byte strings as the caller sent them; only "/" separates
// components (a backslash in a file name is an ordinary character).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qs::commands::fsx {

// The path without its last component: "a/b.pdf" -> "a", "b.pdf" -> "",
// "/b.pdf" -> "/", "a/b/" -> "a". Nothing for "", "/" (or "///").
std::optional<std::string> parent_part(std::string_view path);

// The last named component: "/out/电气" and "/out/电气/" -> "电气".
// Nothing for "", "/", "." and a path whose last component is "..".
std::optional<std::string> last_name(std::string_view path);

// Whether `s` is well-formed UTF-8.
bool is_utf8(std::string_view s);
// `s` with every ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Creates `path` and every missing parent; an existing folder is accepted,
// an empty path creates nothing. Returns 0 or the errno of the failing step
// (EINVAL for a path holding a NUL character, which never reaches the system).
int make_dirs(const std::string& path);

// stat() through links; false for a path holding a NUL character.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);

// Replaces `path` with `size` bytes of `data`: the bytes go to a temporary
// file in the same folder, which is then renamed over the target, so a write
// that fails leaves an existing file as it was. Returns 0 or an errno.
int replace_file(const std::string& path, const unsigned char* data, std::size_t size);
// The same with the bytes of the open file `src_fd`, from its start to its
// end, copied by the kernel where the two files allow it.
int replace_file_from(const std::string& path, int src_fd);
// The same with whatever `fill` writes to the temporary file (0 or an errno).
int replace_file_with(const std::string& path, const std::function<int(int fd)>& fill);

}  // namespace qs::commands::fsx
