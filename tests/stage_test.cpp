// The window's staging folders: a folder whose process has ended is removed
// at the next start, every other one stays.
#include "shell/stage.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;
using qs::test::TempDir;

namespace {

std::string start_time(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;
    return field;
}

fs::path folder(const fs::path& base, const std::string& suffix, const std::string& owner) {
    fs::path dir = base / ("quillstone-stage-" + suffix);
    fs::create_directory(dir);
    std::ofstream(dir / "1234-0-5678") << "staged bytes";
    if (!owner.empty()) std::ofstream(dir / ".owner") << owner;
    return dir;
}

// A socket file at `path`; listening while the returned descriptor is open,
// or (listen false) closed at once, as a crashed instance leaves it.
int socket_at(const fs::path& path, bool listen) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listen) {
        ::listen(fd, 1);
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

TEST(StageFolders, OnlyFoldersOfEndedProcessesOfThisUserAreRemoved) {
    TempDir base;
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    std::string child_start = start_time(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    fs::path killed = folder(base.path(), "killed", std::to_string(child) + " " + child_start);
    fs::path reused = folder(base.path(), "reused", std::to_string(::getpid()) + " 1");  // the pid of another process now
    fs::path live = qs::shell::make_stage_folder(base.path());
    ASSERT_FALSE(live.empty());
    std::ofstream(live / "1234-1-5678") << "staged bytes";
    fs::path quiet = folder(base.path(), "nosock", "");  // no record, no socket: cannot be told
    fs::path dead = folder(base.path(), "deadsk", "");   // no record, a socket nobody listens on
    socket_at(dead / "calls.sock", false);
    fs::path heard = folder(base.path(), "listen", "");  // no record, a socket that listens
    int listening = socket_at(heard / "calls.sock", true);
    fs::path other = base.path() / "quillstone-stage-toolong";  // not of the app's naming
    fs::create_directory(other);
    std::ofstream(other / ".owner") << std::to_string(child) + " " + child_start;
    fs::path target = base.path() / "target";
    fs::create_directory(target);
    std::ofstream(target / ".owner") << std::to_string(child) + " " + child_start;
    fs::create_directory_symlink(target, base.path() / "quillstone-stage-symlnk");

    EXPECT_EQ(qs::shell::remove_stale_stage_folders(base.path()), 3);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live / "1234-1-5678"));
    EXPECT_TRUE(fs::exists(quiet / "1234-0-5678"));
    EXPECT_TRUE(fs::exists(heard / "1234-0-5678"));
    EXPECT_TRUE(fs::exists(other / ".owner"));
    EXPECT_TRUE(fs::exists(target / ".owner"));
    EXPECT_TRUE(fs::is_symlink(base.path() / "quillstone-stage-symlnk"));
    EXPECT_EQ(fs::status(live).permissions() & fs::perms::all, fs::perms::owner_all);
    ::close(listening);
    EXPECT_EQ(qs::shell::remove_stale_stage_folders(base.path()), 1);  // now nobody listens there either
}
