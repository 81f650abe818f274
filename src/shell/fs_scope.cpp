/*
 * Decides which files may be read, by comparing fully resolved paths with the home folder and with
 * a process-wide list of grants. grant_read resolves a pick once and stores it; in_read_scope and
 * open_in_scope resolve the asked path on each call and then match it. One process can write its
 * list to a mirror file and another can take it over with load_read_grants. A mutex guards the
 * list, and write_mirror expects its caller to hold it.
 */
#include "shell/fs_scope.hpp"

#include "shell/path_text.hpp"
#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace qs::shell {

namespace {

// Both paths must be resolved already, as this compares text alone. The slash after the base keeps
// a sibling out: for "/home/a", "/home/ab" fails and "/home/a/b" passes, while the base itself is
// not below itself. The root needs its own case because it already ends in the slash.
bool strictly_below(const std::string& base, const std::string& r) {
    if (base == "/") return r.size() > 1 && r[0] == '/';
    return r.size() > base.size() + 1 && r.compare(0, base.size(), base) == 0 && r[base.size()] == '/';
}

struct Grant {
    std::string real;  // resolved when granted
    bool folder;
};

struct Grants {
    std::mutex mutex;
    std::vector<Grant> list;
    std::string mirror;
    // What load_read_grants last took: the file's identity and change time.
    struct stat loaded {};
    bool have_loaded = false;
};

Grants& grants() {
    static Grants g;
    return g;
}

// Records of the mirror file: 'F' or 'D', the resolved path, a NUL (no path
// holds one, and a name may hold a line break).
void write_mirror(const Grants& g) {
    // An empty name means that mirroring is off.
    if (g.mirror.empty()) return;
    std::string data;
    for (const auto& e : g.list) {
        data += e.folder ? 'D' : 'F';
        data += e.real;
        data += '\0';
    }
    // The records go to a second file that is renamed over the mirror, so a reader opening the
    // mirror finds either the old list or the new one, never half of one.
    std::string tmp = g.mirror + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A short write or a failed close leaves the old mirror in place and removes the new file.
    bool ok = done == data.size();
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), g.mirror.c_str()) == 0) return;
    ::unlink(tmp.c_str());
}

// A file grant matches that one path, a folder grant what lies below it. Takes the mutex, so a
// caller must not hold it.
bool granted(const std::string& real) {
    auto& g = grants();
    std::lock_guard lock(g.mutex);
    for (const auto& e : g.list) {
        if (e.folder ? strictly_below(e.real, real) : e.real == real) return true;
    }
    return false;
}

bool in_scope(const std::string& base, const std::string& real) { return strictly_below(base, real) || granted(real); }

std::string fd_path(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string out(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
        if (n < 0) return {};
        // readlink() cuts a long target without an error and adds no NUL, so a result that fills
        // the whole buffer may be incomplete and is read again with twice the room.
        if (static_cast<std::size_t>(n) < out.size()) {
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

// Whether `path` lies in the scope as far as it exists: only the existing
// leading components are resolved and the rest is taken as written, a check
// of the text for a path that could not be opened.
bool text_in_scope(const std::string& home, const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(path, ec);
    if (ec || real.empty()) return false;
    auto base = std::filesystem::weakly_canonical(home, ec);
    if (ec || base.empty()) return false;
    return in_scope(base.string(), real.string());
}

}  // namespace

void grant_read(const std::string& path, bool folder) {
    if (path.empty() || path.find('\0') != std::string::npos) return;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return;
    Grant e{real, folder};
    std::free(real);
    struct stat st {};
    // The kind must fit the grant: a folder granted as a file, or a device, is ignored.
    if (::stat(e.real.c_str(), &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) return;
    auto& g = grants();
    std::lock_guard lock(g.mutex);
    for (const auto& have : g.list) {
        // A repeated pick changes nothing, so the mirror is not rewritten.
        if (have.real == e.real && have.folder == e.folder) return;
    }
    g.list.push_back(std::move(e));
    write_mirror(g);
}

void clear_read_grants() {
    auto& g = grants();
    std::lock_guard lock(g.mutex);
    g.list.clear();
    // Writes an empty mirror, so a process that loads it drops its grants as well.
    write_mirror(g);
}

void mirror_read_grants(const std::string& file) {
    auto& g = grants();
    std::lock_guard lock(g.mutex);
    g.mirror = file;
    // Grants made before this call are written at once. With an empty name the earlier file stays
    // as it is.
    write_mirror(g);
}

void load_read_grants(const std::string& file) {
    auto& g = grants();
    struct stat st {};
    // The state is taken before the file is read. If the file is replaced in between, the stored
    // state is the older one, so the next call sees a difference and reads again. A missing file
    // keeps the present list.
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return;
    {
        std::lock_guard lock(g.mutex);
        if (g.have_loaded && g.loaded.st_ino == st.st_ino && g.loaded.st_dev == st.st_dev &&
            g.loaded.st_size == st.st_size && g.loaded.st_mtim.tv_sec == st.st_mtim.tv_sec &&
            g.loaded.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
            return;
    }
    std::FILE* f = std::fopen(file.c_str(), "rbe");
    if (!f) return;
    std::string data;
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
    std::fclose(f);
    std::vector<Grant> list;
    for (std::size_t start = 0; start < data.size();) {
        // For the data "D/p", NUL, "F/q", NUL, the first record ends at 3 and gives the folder
        // "/p", and the next starts at 4. A last record without its NUL is dropped, and one with
        // another letter or no path is passed over.
        std::size_t end = data.find('\0', start);
        if (end == std::string::npos) break;
        if (end > start + 1 && (data[start] == 'D' || data[start] == 'F'))
            list.push_back(Grant{data.substr(start + 1, end - start - 1), data[start] == 'D'});
        start = end + 1;
    }
    std::lock_guard lock(g.mutex);
    g.list = std::move(list);
    g.loaded = st;
    g.have_loaded = true;
}

bool in_read_scope(const std::string& home, const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    std::string r = real;
    std::free(real);
    char* real_home = ::realpath(home.c_str(), nullptr);
    // An unresolved home becomes a single NUL, which no path can start with, so grants alone
    // count. An empty base would match every absolute path in strictly_below.
    std::string base = real_home ? real_home : std::string("\0", 1);
    std::free(real_home);
    // in_scope has released the mutex by the time it returns, so it can be locked again below.
    // Unlike open_in_scope, this accepts the home folder itself.
    if (in_scope(base, r) || r == base) return true;
    // A folder that is itself picked: what lies below it is in the scope.
    auto& g = grants();
    std::lock_guard lock(g.mutex);
    for (const auto& e : g.list) {
        if (e.folder && e.real == r) return true;
    }
    return false;
}

int open_in_scope(const std::string& home, const std::string& path, std::string& error) {
    auto forbidden = [&] {
        error = kOutsideScope;
        error.replace(error.find("{}"), 2, paths::shown_path(path));
        return -1;
    };
    auto failed = [&](const std::string& reason) {
        error = "无法打开文件: " + paths::shown_path(path) + ": " + reason;
        return -1;
    };
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return forbidden();
    char* real_home = ::realpath(home.c_str(), nullptr);
    std::string base = real_home ? real_home : "";
    std::free(real_home);

    // O_PATH resolves the path without opening the file itself, so nothing
    // outside the scope (a device, a FIFO) is touched before the check.
    int where = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (where < 0) {
        // Saved first, since the calls in text_in_scope may change errno. A missing file outside
        // the scope gets the same refusal as an existing one, so the reply does not tell whether
        // it exists.
        int e = errno;
        return text_in_scope(home, path) ? failed(os_error_text(e)) : forbidden();
    }
    std::string real = fd_path(where);
    struct stat st {};
    // A failure here is kept until the scope has been checked, so that a file outside it gets the
    // scope's refusal and no other reason.
    int stat_err = ::fstat(where, &st) == 0 ? 0 : errno;
    if (real.empty() || !in_scope(base.empty() ? std::string("\0", 1) : base, real)) {
        ::close(where);
        return forbidden();
    }
    if (stat_err || !S_ISREG(st.st_mode)) {
        ::close(where);
        return failed(stat_err ? os_error_text(stat_err) : os_error_text(S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile));
    }
    // Reopening through the descriptor reads the very file just checked.
    int fd = ::open(("/proc/self/fd/" + std::to_string(where)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // close() may overwrite errno, so the result of the reopening is kept before it.
    int e = errno;
    ::close(where);
    if (fd < 0) return failed(os_error_text(e));
    return fd;
}

}  // namespace qs::shell
