/*
 * Builds the surroundings the tests run in. A TestApp points the process's HOME and XDG variables
 * at a fresh folder, builds the application there and sends commands through shell::dispatch,
 * turning the reply into a CallResult that ok and err then check. The environment must be set
 * before the application is built, and at the end the workers are drained before shutdown and the
 * folder is removed last. The rest are free helpers for files, shell commands, hand-written PDFs
 * and a run of the headless program as a separate process.
 */
#include "support.hpp"

#include "app/command_table.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace qs::test {

namespace {
std::filesystem::path make_temp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qs-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer; afterwards tmpl holds the name of the created folder.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}
}  // namespace

TempDir::TempDir() : path_(make_temp()) {}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp(bool with_logger) : home_(make_temp()) {
    // setenv changes the whole process, so with two TestApp objects alive the later one's folders
    // would be in force for both.
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    // A command's failure text outside its entry's list fails the test that meets it.
    app::set_strict_failure_texts(true);
    shell::Builder b;
    b.plugin(shell::sql_plugin(app::kConnection, app::migrations()))
        .plugin(shell::dialog_plugin())
        .plugin(shell::fs_plugin());
    if (with_logger) b.plugin(shell::log_plugin(shell::LogTargets{nullptr, true}));
    b.invoke_handler(&app::invoke_handler).quick_handler(&app::quick_handler);
    shell::AppContext ctx;
    // db_file() spells this identifier out as a folder name, so the two have to change together.
    ctx.identifier = "com.brackwater.quillstone";
    ctx.product_name = "Quillstone";
    ctx.sql_preload = {app::kConnection};
    ctx.granted = {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|read_file"};
    app_ = b.build(std::move(ctx));
}

TestApp::~TestApp() {
    // Queued work may still use the application, so the workers finish before shutdown and before
    // the object is destroyed.
    app_->workers.drain();
    shell::shutdown(*app_);
    if (log::installed()) log::uninstall();
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

std::filesystem::path TestApp::db_file() const { return home_ / ".config/com.brackwater.quillstone/quillstone.db"; }

sql::Pool TestApp::pool() {
    std::shared_lock g(app_->sql.lock);
    // at() throws std::out_of_range when the connection has no pool; the shared lock covers the
    // lookup and ends with the function.
    return app_->sql.pools.at(app::kConnection);
}

CallResult TestApp::call(const std::string& cmd, json args) {
    std::promise<shell::Reply> done;
    auto fut = done.get_future();
    shell::Invocation inv;
    inv.name = cmd;
    inv.args = std::move(args);
    // The reply handler refers to a promise on this stack frame. That holds because fut.get()
    // below keeps the frame alive until the reply has come; there is no time limit on that wait.
    inv.reply = [&done](shell::Reply r) { done.set_value(std::move(r)); };
    shell::dispatch(*app_, std::move(inv));
    shell::Reply r = fut.get();
    CallResult out{r.ok, nullptr, {}};
    if (r.ok) {
        out.value = r.binary ? json::binary(r.bytes) : json::parse(r.body);
    } else {
        out.err = r.body;
        out.kind = shell::error_kind_name(r.kind);
    }
    return out;
}

json TestApp::ok(const std::string& cmd, json args) {
    CallResult r = call(cmd, std::move(args));
    // EXPECT does not stop the test: after a failure the caller goes on with the null value that
    // call() put in the result.
    EXPECT_TRUE(r.ok) << cmd << " failed: " << r.err;
    return r.value;
}

std::string TestApp::err(const std::string& cmd, json args) {
    CallResult r = call(cmd, std::move(args));
    EXPECT_FALSE(r.ok) << cmd << " unexpectedly answered " << r.value.dump();
    return r.err;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::pair<int, std::string> sh(const std::string& cmd) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    // A command that did not exit normally, for instance one killed by a signal, is reported as
    // -1.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::vector<std::string> temp_files(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        std::string n = item.path().filename().string();
        if (n.rfind(".qs-", 0) == 0) out.push_back(n);
    }
    return out;
}

ProcessResult run_headless(const std::filesystem::path& home, const std::string& input, bool unprivileged) {
    TempDir io;
    auto in = io.path() / "in.jsonl";
    auto out = io.path() / "out.jsonl";
    auto err = io.path() / "err.txt";
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd = "env QS_STRICT_FAILURES=1 HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                      (home / ".config").string() + "' XDG_DATA_HOME='" + (home / ".local/share").string() + "' " +
                      (unprivileged && ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                      "'" QS_HEADLESS_BIN "' < '" + in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
    // The shell opens the three redirected files before it starts the command, so the unprivileged
    // program can use them although the temporary folder belongs to the tests' user.
    int raw = std::system(cmd.c_str());
    return ProcessResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

std::string hand_pdf(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended. The header is 15 bytes long, so the
        // first object's entry reads 0000000015.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // A cross-reference entry has a fixed width of 20 bytes: ten digits, a blank, five digits,
        // a blank, the letter, a blank and the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}

}  // namespace qs::test
