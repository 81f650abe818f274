// The files already lying in a package's export folder: listed so that the
// front end can tell which of them the next export will not write, and moved
// to the desktop's trash, when the user agrees, one named regular file at a
// time (never unlinked: what the user did not mean to lose can be put back).
// Only the folder's own files are concerned: nothing below it, no folder, no
// link. The folder is named by an absolute path without any link in it,
// never the file system's root or the home folder itself, and is opened once;
// its items are examined through that descriptor.
#include "commands/commands.hpp"
#include "commands/fs_paths.hpp"

#include "shell/path_text.hpp"
#include "shell/util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qs::commands {

namespace {

struct DirGuard {
    DIR* dir;
    ~DirGuard() {
        if (dir) closedir(dir);
    }
};

struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::string_view kReadFailure = "读取文件夹失败: {}";

// A name of one item of a folder: not empty, no separator, not "." or "..".
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !fsx::has_nul(name);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The regular file `name` of the folder, not through a link.
bool regular_file_at(int dir_fd, const char* name, struct stat& st) {
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Opens the absolute `path` one component at a time from the root, each
// with O_NOFOLLOW: a link anywhere in it, or a component that is not a
// folder, ends the walk. Returns the folder's descriptor or -1 with errno
// (ELOOP for a link).
int open_without_links(const std::string& path) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        int e = errno;
        ::close(fd);
        if (next < 0) {
            // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link on
            // some kernels: tell a link apart from a file.
            errno = e;
            return -1;
        }
        fd = next;
    }
    return fd;
}

// Why a path cannot be opened without following a link: ELOOP, or the
// errno of the walk for another reason.
int walk_error(const std::string& path, int e) {
    if (e != ENOTDIR && e != ELOOP) return e;
    // Look again at the components to find a link among them.
    std::string prefix;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        prefix = path.substr(0, end);
        start = end + 1;
        struct stat st;
        if (!prefix.empty() && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    }
    return e;
}

// The export folder as the caller named it, opened for the command: an
// absolute path with no ".." component and no link, not the root and not
// the home folder. `missing_ok`: an absent folder answers -1 (nothing
// exported there yet) instead of failing.
int open_export_folder(const std::string& folder, bool missing_ok) {
    validate_path(folder);
    if (fsx::has_nul(folder)) fail(fill(kReadFailure, os_error_text(EINVAL)));
    if (folder.empty() || folder[0] != '/') fail("文件夹路径必须是绝对路径: " + paths::shown_path(folder));
    int fd = open_without_links(folder);
    if (fd < 0) {
        int e = walk_error(folder, errno);
        if (e == ENOENT && missing_ok) return -1;
        if (e == ELOOP) fail("文件夹路径中含有符号链接: " + paths::shown_path(folder));
        fail(fill(kReadFailure, os_error_text(e)));
    }
    struct stat self, root, home;
    if (::fstat(fd, &self) != 0) {
        int e = errno;
        ::close(fd);
        fail(fill(kReadFailure, os_error_text(e)));
    }
    const std::string home_path = home_folder();
    bool forbidden = (::stat("/", &root) == 0 && same_file(self, root)) ||
                     (!home_path.empty() && ::stat(home_path.c_str(), &home) == 0 && same_file(self, home));
    if (forbidden) {
        ::close(fd);
        fail("不能使用根目录或主目录作为导出文件夹: " + paths::shown_path(folder));
    }
    return fd;
}

struct GErrorGuard {
    GError* error = nullptr;
    ~GErrorGuard() {
        if (error) g_error_free(error);
    }
};

struct GFileGuard {
    GFile* file;
    ~GFileGuard() {
        if (file) g_object_unref(file);
    }
};

}  // namespace

ojson list_folder_files(AppHandle&, Args& args) {
    auto folder = os_path(args.text("folderPath"));
    ojson out = ojson::array();
    int fd = open_export_folder(folder, /*missing_ok=*/true);
    if (fd < 0) return out;
    DirGuard d{::fdopendir(fd)};
    if (!d.dir) {
        int e = errno;
        ::close(fd);
        fail(fill(kReadFailure, os_error_text(e)));
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* item = ::readdir(d.dir);
        if (!item) {
            if (errno != 0) fail(fill("读取目录项失败: {}", os_error_text(errno)));
            break;
        }
        std::string_view name(item->d_name);
        // A name that is not UTF-8 can be neither shown nor named back; no
        // export writes one.
        struct stat st;
        if (!plain_name(name) || !fsx::is_utf8(name) || !regular_file_at(::dirfd(d.dir), item->d_name, st)) continue;
        // The app's own temporary files are no export's result: one being
        // written now, or one a killed writer left, which the next write
        // into the folder removes.
        if (fsx::is_temp_name(name)) continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    for (auto& n : names) out.push_back(std::move(n));
    return out;
}

// GIO's trash takes a path. Right before each file goes, the folder's path
// is walked again (no link followed) and must still lead to the folder this
// command opened, and the name must still be the regular file seen through
// that descriptor; GIO renames the item itself, so a link put in the file's
// place is moved, never followed.
ojson trash_folder_files(AppHandle&, Args& args) {
    auto folder = os_path(args.text("folderPath"));
    const json& list = args.required("names");
    if (!list.is_array()) args.fail("names", "invalid type: " + describe_json(list) + ", expected a sequence");
    std::vector<std::string> names;
    for (const auto& v : list) {
        if (!v.is_string()) args.fail("names", "invalid type: " + describe_json(v) + ", expected a string");
        names.push_back(v.get<std::string>());
    }
    for (const auto& n : names) {
        if (!plain_name(n)) fail(fill("文件名无效: {}", fsx::utf8_lossy(n)));
    }
    FdGuard dir{open_export_folder(folder, /*missing_ok=*/false)};
    struct stat opened;
    if (::fstat(dir.fd, &opened) != 0) fail(fill(kReadFailure, os_error_text(errno)));
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const auto& n : names) {
        // Gone already, or not a regular file (a folder, a link): left alone.
        struct stat item;
        if (!regular_file_at(dir.fd, n.c_str(), item)) continue;
        FdGuard again{open_without_links(folder)};
        struct stat now, by_path;
        if (again.fd < 0 || ::fstat(again.fd, &now) != 0 || !same_file(now, opened) ||
            !regular_file_at(again.fd, n.c_str(), by_path) || !same_file(by_path, item)) {
            fail("导出文件夹在检查后被改动，未移动其中的文件: " + paths::shown_path(folder));
        }
        GFileGuard file{g_file_new_for_path((prefix + n).c_str())};
        GErrorGuard err;
        if (!g_file_trash(file.file, nullptr, &err.error)) {
            if (g_error_matches(err.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) continue;
            if (g_error_matches(err.error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
                fail("导出文件夹所在的文件系统没有回收站，这些文件已保留: " + paths::shown_path(folder));
            }
            fail("移到回收站失败: " + fsx::utf8_lossy(n) + ": " + err.error->message);
        }
    }
    return nullptr;
}

}  // namespace qs::commands
