#include "shell/fs_scope.hpp"

#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace qs::shell {

namespace {

bool strictly_below(const std::string& base, const std::string& r) {
    if (base == "/") return r.size() > 1 && r[0] == '/';
    return r.size() > base.size() + 1 && r.compare(0, base.size(), base) == 0 && r[base.size()] == '/';
}

std::string fd_path(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string out(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < out.size()) {
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

// The resolved path when `path` lies below `home`, else an empty string.
// Only the existing leading components are resolved and the rest is taken as
// written: a check of the text, for a path that could not be opened.
std::string resolve_in_scope(const std::string& home, const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return {};
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(path, ec);
    if (ec || real.empty()) return {};
    auto base = std::filesystem::weakly_canonical(home, ec);
    if (ec || base.empty()) return {};
    std::string r = real.string();
    return strictly_below(base.string(), r) ? r : std::string();
}

}  // namespace

int open_in_scope(const std::string& home, const std::string& path, std::string& error) {
    auto forbidden = [&] {
        error = "不允许读取此文件: " + path + "（不在用户的主文件夹下）";
        return -1;
    };
    auto failed = [&](const std::string& reason) {
        error = "无法打开文件: " + path + ": " + reason;
        return -1;
    };
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return forbidden();
    char* real_home = ::realpath(home.c_str(), nullptr);
    if (!real_home) return forbidden();
    std::string base = real_home;
    std::free(real_home);

    // O_PATH resolves the path without opening the file itself, so nothing
    // outside the scope (a device, a FIFO) is touched before the check.
    int where = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (where < 0) {
        int e = errno;
        return resolve_in_scope(home, path).empty() ? forbidden() : failed(os_error_text(e));
    }
    std::string real = fd_path(where);
    struct stat st {};
    int stat_err = ::fstat(where, &st) == 0 ? 0 : errno;
    if (real.empty() || !strictly_below(base, real)) {
        ::close(where);
        return forbidden();
    }
    if (stat_err || !S_ISREG(st.st_mode)) {
        ::close(where);
        return failed(stat_err ? os_error_text(stat_err) : os_error_text(S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile));
    }
    // Reopening through the descriptor reads the very file just checked.
    int fd = ::open(("/proc/self/fd/" + std::to_string(where)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    int e = errno;
    ::close(where);
    if (fd < 0) return failed(os_error_text(e));
    return fd;
}

}  // namespace qs::shell
