#include "commands/fs_paths.hpp"

#include "shell/path_text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace qs::commands::fsx {

namespace {

std::string_view strip_trailing_slashes(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p;
}

bool is_dir_errno_safe(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string temp_name() {
    thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    char buf[64];
    std::snprintf(buf, sizeof buf, ".qs-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(rng()));
    return buf;
}

bool all_of(std::string_view s, bool (*ok)(char)) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!ok(c)) return false;
    }
    return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// The writer's process id of a temporary name; 0 for the older naming.
long temp_owner(std::string_view name) {
    std::string_view mid = name.substr(4, name.size() - 8);  // between ".qs-" and ".tmp"
    auto dash = mid.find('-');
    if (dash == std::string_view::npos) return 0;
    return std::strtol(std::string(mid.substr(0, dash)).c_str(), nullptr, 10);
}

// Names of the temporary files this process is writing (unique by their
// random part, whatever spelling of the folder they were made with).
std::mutex g_temps_mutex;
std::set<std::string> g_temps;

int write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        std::size_t chunk = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
        ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::optional<std::string> parent_part(std::string_view path) {
    std::string_view q = strip_trailing_slashes(path);
    if (q.empty()) return std::nullopt;  // "" or a bare root
    auto pos = q.rfind('/');
    if (pos == std::string_view::npos) return std::string();
    std::string_view parent = strip_trailing_slashes(q.substr(0, pos));
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

std::optional<std::string> last_name(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view c = path.substr(start, end - start);
        if (!c.empty() && c != ".") last = c;
        start = end + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return std::string(last);
}

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad = 0;
        std::size_t n = paths::utf8_sequence(s, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad = 0;
        std::size_t n = paths::utf8_sequence(s, i, &bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

int make_dirs(const std::string& path) {
    if (path.empty()) return 0;
    if (has_nul(path)) return EINVAL;
    // Walk up until a folder can be made (or exists), then make the rest
    // downwards, as `mkdir -p` does.
    std::vector<std::string> pending;
    std::string cur = path;
    for (;;) {
        if (::mkdir(cur.c_str(), 0777) == 0) break;
        int e = errno;
        if (e == ENOENT) {
            auto parent = parent_part(cur);
            if (parent && !parent->empty() && *parent != cur) {
                pending.push_back(std::move(cur));
                cur = std::move(*parent);
                continue;
            }
        }
        if (is_dir_errno_safe(cur)) break;
        return e;
    }
    while (!pending.empty()) {
        const std::string& p = pending.back();
        if (::mkdir(p.c_str(), 0777) != 0) {
            int e = errno;
            if (!is_dir_errno_safe(p)) return e;
        }
        pending.pop_back();
    }
    return 0;
}

bool path_exists(const std::string& path) {
    if (has_nul(path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    if (has_nul(path)) return false;
    return is_dir_errno_safe(path);
}

bool is_temp_name(std::string_view name) {
    if (name.size() < 8 || name.substr(0, 4) != ".qs-" || name.substr(name.size() - 4) != ".tmp") return false;
    std::string_view mid = name.substr(4, name.size() - 8);
    auto dash = mid.find('-');
    if (dash == std::string_view::npos) return mid.size() == 16 && all_of(mid, is_hex);
    return all_of(mid.substr(0, dash), is_digit) && mid.size() - dash - 1 == 16 && all_of(mid.substr(dash + 1), is_hex);
}

namespace {

// What a name in `dir` is joined to: nothing for the working folder, else the
// folder with one trailing slash.
std::string in_folder_prefix(const std::string& dir) {
    return dir.empty() ? std::string() : (dir.back() == '/' ? dir : dir + "/");
}

}  // namespace

int create_temp(const std::string& dir, std::string& path) {
    const std::string prefix = in_folder_prefix(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name();
        path = prefix + name;
        {
            std::lock_guard g(g_temps_mutex);
            g_temps.insert(name);
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Tells a cleaner anywhere (another process, another machine on a
            // shared folder) that the file is being written.
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        int e = errno;
        release_temp(path);
        if (e != EEXIST) {
            errno = e;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void release_temp(const std::string& path) {
    auto slash = path.rfind('/');
    std::lock_guard g(g_temps_mutex);
    g_temps.erase(slash == std::string::npos ? path : path.substr(slash + 1));
}

namespace {

// When process `pid` started, in seconds since the epoch; -1 when no such
// process runs here (or its start cannot be read).
long long process_start(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    // Field 22, after the command name, which may hold spaces and parentheses.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    for (int field = 2; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
    if (!p) return -1;
    unsigned long long ticks = std::strtoull(p + 1, nullptr, 10);
    static const long long boot = [] {
        long long t = -1;
        if (FILE* f = std::fopen("/proc/stat", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "btime ", 6) == 0) t = std::atoll(line + 6);
            }
            std::fclose(f);
        }
        return t;
    }();
    static const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || hz <= 0) return -1;
    return boot + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
}

// Whether the writer of a temporary file may still be writing it: its
// process runs here and started before the file was last written (a process
// that started later only has the writer's id again).
bool writer_may_run(long owner, const struct stat& st) {
    if (owner <= 0) return false;
    if (::kill(static_cast<pid_t>(owner), 0) != 0 && errno != EPERM) return false;
    long long started = process_start(owner);
    // Start times are whole seconds of the boot clock: a second of slack.
    return started < 0 || started <= static_cast<long long>(st.st_mtime) + 1;
}

// Whether someone holds the lock of the temporary file `name` of `dir_fd`.
bool temp_locked(int dir_fd, const char* name) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;  // cannot be told: left alone
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace

void remove_leftover_temps(const std::string& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const int dir_fd = ::dirfd(d);
    const long self = static_cast<long>(::getpid());
    const uid_t user = ::getuid();
    const std::time_t now = std::time(nullptr);
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!is_temp_name(name)) continue;
        struct stat st;
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user)
            continue;
        long owner = temp_owner(name);
        bool leftover;
        if (owner == self) {
            std::lock_guard g(g_temps_mutex);
            leftover = g_temps.count(std::string(name)) == 0;
        } else if (owner > 0) {
            leftover = !writer_may_run(owner, st);
        } else {
            // The older naming tells no writer: only a file nobody has
            // written for a day counts as left over.
            leftover = now - st.st_mtime > kLeftoverTempAge;
        }
        if (leftover && !temp_locked(dir_fd, e->d_name)) ::unlinkat(dir_fd, e->d_name, 0);
    }
    ::closedir(d);
}

namespace {

// Copies `src` from its start to its end onto `dst` at its offset: in the
// kernel where the two files allow it (copy_file_range within a file system,
// sendfile across them), else through a buffer.
int copy_all(int src, int dst) {
    off_t in = 0;
    bool by_range = true;
    bool by_sendfile = true;
    std::vector<unsigned char> piece;
    for (;;) {
        ssize_t n;
        if (by_range) {
            n = ::copy_file_range(src, &in, dst, nullptr, std::size_t{1} << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                by_range = false;
                continue;
            }
        } else if (by_sendfile) {
            n = ::sendfile(dst, src, &in, std::size_t{1} << 30);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                by_sendfile = false;
                continue;
            }
        } else {
            piece.resize(1 << 20);
            n = ::pread(src, piece.data(), piece.size(), in);
            if (n > 0) {
                if (int e = write_all(dst, piece.data(), static_cast<std::size_t>(n))) return e;
                in += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
    }
}

}  // namespace

namespace {

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Flushes the folder `dir` ("" for the working folder), so that a rename in
// it survives a crash. A file system that cannot flush a folder (EINVAL), or
// a folder the user may write but not read, has nothing more to do.
int sync_folder(const std::string& dir) {
    const std::string path = dir.empty() ? "." : dir;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int e = fsync_retrying(fd);
    ::close(fd);
    return e == EINVAL ? 0 : e;
}

}  // namespace

std::string path_failure(std::string_view tmpl, const std::string& path, int err) {
    std::string out(tmpl);
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, paths::shown_path(path) + ": " + os_error_text(err));
    return out;
}

std::string write_failure(std::string_view tmpl, const std::string& path, int err, bool temp_refused) {
    if (!temp_refused) return path_failure(tmpl, path, err);
    std::string reason = os_error_text(err);
    std::string out = kFolderRefusesNewFile;
    out.replace(out.find("{}"), 2, paths::shown_path(path));
    out.replace(out.find("{}"), 2, reason);
    return out;
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        release_temp(temp_);
    }
    if (keep_fd_ >= 0) ::close(keep_fd_);
}

int ReplacementFile::open(const std::string& path) {
    temp_refused_ = false;
    if (path.empty() || has_nul(path)) return path.empty() ? ENOENT : EINVAL;

    // Writing through a link writes the file it points to.
    target_ = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    bool existing = false;
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return kNotRegularFile;
        existing = true;
    }
    // A file the user may not write is refused as an in-place write would
    // refuse it, although the folder would let a new file take its place.
    if (existing) {
        int writable = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (writable < 0) return errno;
        ::close(writable);
    }

    std::string dir = parent_part(target_).value_or(std::string());
    remove_leftover_temps(dir);
    std::string tmp;
    fd_ = create_temp(dir, tmp);
    if (fd_ < 0) {
        // Never the target in place instead: a failure part way would
        // leave a broken file under its name.
        int e = errno;
        temp_refused_ = e == EACCES || e == EPERM || e == EROFS;
        return e;
    }
    temp_ = std::move(tmp);
    keep_fd_ = ::dup(fd_);
    if (keep_fd_ < 0) return errno;  // the destructor removes the temporary file
    if (existing) {
        // The new file takes the old one's owner, group and mode, as far as
        // the process may set them: the owner only for a process allowed to
        // give files away, the group for one of the user's groups. The mode
        // comes last, since a change of owner clears the set-id bits.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        (void)::fchmod(fd_, st.st_mode & 07777);
    }
    return 0;
}

int ReplacementFile::release_fd() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

int ReplacementFile::commit() {
    int e = 0;
    if (fd_ >= 0 && ::close(release_fd()) != 0) e = errno;
    if (e == 0) e = fsync_retrying(keep_fd_);
    if (e == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) e = errno;
    bool renamed = e == 0;
    if (!renamed) ::unlink(temp_.c_str());
    release_temp(temp_);
    temp_.clear();
    ::close(keep_fd_);
    keep_fd_ = -1;
    if (renamed) e = sync_folder(parent_part(target_).value_or(std::string()));
    return e;
}

int replace_file_with(const std::string& path, const std::function<int(int fd)>& fill, bool* temp_refused) {
    ReplacementFile out;
    int e = out.open(path);
    if (temp_refused) *temp_refused = out.temp_refused();
    if (e) return e;
    if (int e = fill(out.fd())) return e;
    return out.commit();
}

int replace_file(const std::string& path, const unsigned char* data, std::size_t size, bool* temp_refused) {
    return replace_file_with(
        path, [&](int fd) { return write_all(fd, data, size); }, temp_refused);
}

int replace_file_from(const std::string& path, int src_fd, bool* temp_refused) {
    return replace_file_with(
        path, [&](int fd) { return copy_all(src_fd, fd); }, temp_refused);
}

}  // namespace qs::commands::fsx
