// Test support: a real application object over a fresh SQLite file in a
// temporary folder, and calls through the command table.
#pragma once

#include "app/startup.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qs::test {

struct CallResult {
    bool ok;
    json value;        // the reply when ok
    std::string err;   // the error text otherwise
    std::string kind;  // and its kind ("argument", "refusal", "busy", "internal")
};

class TestApp {
public:
    // A fresh home folder with its own XDG folders; the database is
    // created and migrated as at start-up (logger off unless asked).
    explicit TestApp(bool with_logger = false);
    ~TestApp();

    // Dispatches as the window does and waits for the one reply.
    CallResult call(const std::string& cmd, json args = json::object());
    // Like call, but expects success and returns the value (fails the test otherwise).
    json ok(const std::string& cmd, json args = json::object());
    // Expects a failure and returns its text.
    std::string err(const std::string& cmd, json args = json::object());

    shell::AppHandle& app() { return *app_; }
    sql::Pool pool();
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path db_file() const;

private:
    std::filesystem::path home_;
    std::unique_ptr<shell::AppHandle> app_;
};

// A fresh temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Small file and shell steps of the tests.
void write_file(const std::filesystem::path& p, const std::string& bytes);  // parent folders made
std::string read_file(const std::filesystem::path& p);
// A PDF written object by object (object i + 1 is objects[i], the catalog
// first) with a correct cross-reference table.
std::string hand_pdf(const std::vector<std::string>& objects);
// Runs a shell command; answers its exit status and its output (standard
// output and standard error together).
std::pair<int, std::string> sh(const std::string& cmd);
// A path quoted for the shell (paths of the tests hold no single quote).
inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
// The app's temporary files (".qs-….tmp") lying in a folder.
std::vector<std::string> temp_files(const std::filesystem::path& dir);

// Runs quillstone-headless with the given environment folder and input;
// returns its exit status and standard output. `unprivileged`: as the user
// nobody when the tests run as root (setpriv drops the ids before the
// program starts), so that file permissions apply to it; `home` must then be
// usable by that user.
struct ProcessResult {
    int status;
    std::string out;
    std::string err;
};
ProcessResult run_headless(const std::filesystem::path& home, const std::string& input, bool unprivileged = false);

// The user and group the unprivileged headless runs as (nobody / nogroup).
inline constexpr unsigned kNobodyId = 65534;

}  // namespace qs::test
