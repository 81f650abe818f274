#include "shell/stage.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qs::shell {

namespace {

constexpr const char* kOwnerFile = ".owner";  // a staged bytes token never has a dot

// The start time of process `pid` (clock ticks since boot, field 22 of its
// stat line), or empty when there is no such process.
std::string start_time_of(long pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return {};
    auto close = line.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return {};
    }
    return field;
}

enum class Maker { alive, gone, unknown };

Maker maker_of(const std::filesystem::path& dir) {
    std::ifstream f(dir / kOwnerFile);
    long pid = 0;
    std::string start;
    if (f >> pid >> start && pid > 0) {
        std::string now = start_time_of(pid);
        return !now.empty() && now == start ? Maker::alive : Maker::gone;
    }
    // A folder without a record (being made this instant, or made before
    // folders were recorded): gone only when its socket no longer listens.
    std::string sock = (dir / "calls.sock").string();
    struct stat st {};
    sockaddr_un addr{};
    if (::lstat(sock.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || sock.size() >= sizeof addr.sun_path)
        return Maker::unknown;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Maker::unknown;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::close(fd);
    return r != 0 && err == ECONNREFUSED ? Maker::gone : Maker::unknown;
}

}  // namespace

std::string make_stage_folder(const std::filesystem::path& base) {
    std::string dir = (base / (std::string(kStagePrefix) + "XXXXXX")).string();
    if (!::mkdtemp(dir.data())) return {};
    std::string owner = std::to_string(::getpid()) + " " + start_time_of(::getpid()) + "\n";
    std::string file = dir + "/" + kOwnerFile;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        bool ok = ::write(fd, owner.data(), owner.size()) == static_cast<ssize_t>(owner.size());
        ::close(fd);
        if (!ok) ::unlink(file.c_str());
    }
    return dir;
}

int remove_stale_stage_folders(const std::filesystem::path& base) {
    std::error_code ec;
    std::filesystem::directory_iterator it(base, ec);
    if (ec) return 0;
    int removed = 0;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (name.size() != kStagePrefix.size() + 6 || name.rfind(kStagePrefix, 0) != 0) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (maker_of(entry.path()) != Maker::gone) continue;
        std::filesystem::remove_all(entry.path(), ec);
        if (!ec) ++removed;
    }
    return removed;
}

}  // namespace qs::shell
