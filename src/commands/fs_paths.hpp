// Path texts and small file-system steps shared by the export and folder
// commands. Paths are byte strings as the caller sent them; only "/" separates
// components (a backslash in a file name is an ordinary character).
#pragma once

#include "shell/util.hpp"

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

// A file written in place of `path` without touching it until complete: the
// bytes go to a temporary file of the app's own naming (see create_temp)
// in the target's folder, which commit() makes durable and renames over the
// target; leftover temporary files in that folder are removed first (see
// remove_leftover_temps). A link is written through: the file it points to
// is replaced. An existing file keeps its mode, owner and group (as far as
// the process may set them); one the user may not write is refused with its
// errno (EACCES), as an in-place write would be. The target itself is never
// written: a folder that refuses the temporary file refuses the write
// (temp_refused() tells that case from the others), whatever the file
// allows. Whatever is not committed, the temporary file included, is
// removed when the object goes.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file. Returns 0, an errno (EISDIR when the target
    // is a folder, EINVAL for a path holding a NUL character) or
    // kNotRegularFile for another target that is not a regular file (checked
    // before anything is opened).
    int open(const std::string& path);
    // Whether open() failed because the folder would not take a new file
    // (no permission, a read-only file system).
    bool temp_refused() const { return temp_refused_; }
    // The temporary file's descriptor while this object holds it.
    int fd() const { return fd_; }
    // The file that commit() replaces (a link's target, not the link).
    const std::string& target() const { return target_; }
    // Hands the descriptor over; the caller closes it before commit().
    int release_fd();
    // Closes the descriptor if still held, flushes the temporary file to the
    // disk (fsync), renames it over the target and flushes the folder, so
    // that after a crash the target holds either the old or the new bytes.
    // Returns 0 or an errno; on a failure before the rename the temporary
    // file goes and the target stays as it was.
    int commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    // A second descriptor of the temporary file, kept until commit(): it
    // flushes the file whoever closed fd_, and keeps the file's lock (see
    // create_temp) until it has its name.
    int keep_fd_ = -1;
    bool temp_refused_ = false;
};

// `tmpl` ("创建目录失败: {}") filled with the path, as shown, and the
// system's text of `err`: the user is told which file or folder failed.
std::string path_failure(std::string_view tmpl, const std::string& path, int err);

// The answer of a command whose write of `path` failed with `err`: `tmpl`
// filled as path_failure fills it, or, when the folder refused the temporary
// file, kFolderRefusesNewFile naming the file.
inline constexpr const char* kFolderRefusesNewFile = "无法写入文件 {}: 所在文件夹不允许新建文件: {}";
std::string write_failure(std::string_view tmpl, const std::string& path, int err, bool temp_refused);

// Replaces `path` with `size` bytes of `data` through a ReplacementFile, so a
// write that fails leaves an existing file as it was. Returns 0 or an errno;
// `temp_refused`, when given, receives ReplacementFile::temp_refused().
int replace_file(const std::string& path, const unsigned char* data, std::size_t size, bool* temp_refused = nullptr);
// The same with the bytes of the open file `src_fd`, from its start to its
// end, copied by the kernel where the two files allow it.
int replace_file_from(const std::string& path, int src_fd, bool* temp_refused = nullptr);
// The same with whatever `fill` writes to the temporary file (0 or an errno).
int replace_file_with(const std::string& path, const std::function<int(int fd)>& fill, bool* temp_refused = nullptr);

// ---- the app's own temporary files: ".qs-{pid}-{16 hex}.tmp" (and the
// older ".qs-{16 hex}.tmp") beside the file they become.

// Whether a file name has the app's own temporary naming.
bool is_temp_name(std::string_view name);

// Creates a new temporary file in `dir` ("" for the working folder) for
// writing, recorded as in use by this process until release_temp and locked
// (flock) for as long as a descriptor of it is open. Returns the descriptor
// and sets `path`, or -1 with errno set.
int create_temp(const std::string& dir, std::string& path);
void release_temp(const std::string& path);

// Removes the temporary files in `dir` that no writer can still own, by the
// rules the start-up cleanup of the staging folders follows: only this
// user's regular files, and only when their writer is known to be gone. A
// file is left alone while anyone holds its lock, while this process writes
// it, and while a process of the writer's id runs that started before the
// file was last written. A file of the older naming (no process id) goes
// only once nobody has written it for kLeftoverTempAge seconds.
inline constexpr long kLeftoverTempAge = 24 * 60 * 60;
void remove_leftover_temps(const std::string& dir);

}  // namespace qs::commands::fsx
