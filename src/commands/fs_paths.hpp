// Path texts and small file-system steps shared by the export and folder
// commands. Paths are byte strings as the caller sent them; only "/" separates
// components (a backslash in a file name is an ordinary character).
#pragma once

#include "shell/util.hpp"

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
// that fails leaves an existing file as it was. A target that exists and is
// not a regular file (a folder, FIFO, socket or device) is refused before
// anything is opened. Returns 0, an errno or kNotRegularFile.
int replace_file(const std::string& path, const unsigned char* data, std::size_t size);

// ---- the app's own temporary files: ".qs-{pid}-{16 hex}.tmp" (and the
// older ".qs-{16 hex}.tmp") beside the file they become.

// Whether a file name has the app's own temporary naming.
bool is_temp_name(std::string_view name);

// Creates a new temporary file in `dir` ("" for the working folder) for
// writing, recorded as in use by this process until release_temp. Returns
// the descriptor and sets `path`, or -1 with errno set.
int create_temp(const std::string& dir, std::string& path);
void release_temp(const std::string& path);

// Removes the temporary files in `dir` that no running writer owns: those of
// a process that has gone, and this process's own that it no longer writes.
void remove_leftover_temps(const std::string& dir);

}  // namespace qs::commands::fsx
