// The files already lying in a package's export folder: listed so that the
// front end can tell which of them the next export will not write, and
// removed, when the user agrees, one named regular file at a time. Only the
// folder's own files are concerned: nothing below it, no folder, no link.
#include "commands/commands.hpp"
#include "commands/fs_paths.hpp"

#include "shell/util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A name of one item of a folder: not empty, no separator, not "." or "..".
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !fsx::has_nul(name);
}

bool is_regular_file(int dir_fd, const char* name) {
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ojson list_folder_files(AppHandle&, Args& args) {
    auto folder = args.text("folderPath");
    validate_path(folder);
    ojson out = ojson::array();
    if (fsx::has_nul(folder)) fail(fill("读取文件夹失败: {}", os_error_text(EINVAL)));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return out;  // nothing exported there yet
        fail(fill("读取文件夹失败: {}", os_error_text(errno)));
    }
    DirGuard d{::fdopendir(fd)};
    if (!d.dir) {
        int e = errno;
        ::close(fd);
        fail(fill("读取文件夹失败: {}", os_error_text(e)));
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
        if (!plain_name(name) || !fsx::is_utf8(name) || !is_regular_file(::dirfd(d.dir), item->d_name)) continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    for (auto& n : names) out.push_back(std::move(n));
    return out;
}

ojson delete_folder_files(AppHandle&, Args& args) {
    auto folder = args.text("folderPath");
    const json& list = args.required("names");
    if (!list.is_array()) args.fail("names", "invalid type: " + describe_json(list) + ", expected a sequence");
    std::vector<std::string> names;
    for (const auto& v : list) {
        if (!v.is_string()) args.fail("names", "invalid type: " + describe_json(v) + ", expected a string");
        names.push_back(v.get<std::string>());
    }
    validate_path(folder);
    for (const auto& n : names) {
        if (!plain_name(n)) fail(fill("文件名无效: {}", fsx::utf8_lossy(n)));
    }
    if (fsx::has_nul(folder)) fail(fill("读取文件夹失败: {}", os_error_text(EINVAL)));
    FdGuard dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY)};
    if (dir.fd < 0) fail(fill("读取文件夹失败: {}", os_error_text(errno)));
    for (const auto& n : names) {
        // Gone already, or not a regular file (a folder, a link): left alone.
        if (!is_regular_file(dir.fd, n.c_str())) continue;
        if (::unlinkat(dir.fd, n.c_str(), 0) != 0 && errno != ENOENT) {
            fail(fill("删除文件失败: {}", n + ": " + os_error_text(errno)));
        }
    }
    return nullptr;
}

}  // namespace qs::commands
