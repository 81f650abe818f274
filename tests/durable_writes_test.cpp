// Files the app writes replace their targets durably and whole: the new file
// is flushed to the disk before it is renamed over the target and the
// folder after it (seen in the system calls of the real backend under
// strace), and a writer killed part way leaves a temporary file that the next
// export into that folder removes, the older file untouched.
#include "support.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::json;
using qs::test::q;
using qs::test::read_file;
using qs::test::sh;
using qs::test::temp_files;
using qs::test::TempDir;
using qs::test::TestApp;
using qs::test::write_file;

namespace {

std::string call(int id, const char* cmd, json args) {
    return json({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}).dump() + "\n";
}

// Runs quillstone-headless on `input` under strace, tracing the flushes and
// renames with the paths of their descriptors; answers the trace of each
// thread (the commands run on several at once, each write on one) and the
// replies.
std::pair<std::vector<std::vector<std::string>>, std::string> traced_run(const fs::path& home, const std::string& input) {
    TempDir io;
    std::ofstream(io.path() / "in.jsonl", std::ios::binary) << input;
    fs::create_directories(io.path() / "trace");
    std::string cmd = "env QS_STRICT_FAILURES=1 HOME=" + q(home) + " XDG_CONFIG_HOME=" + q(home / ".config") +
                      " XDG_DATA_HOME=" + q(home / ".local/share") + " strace -ff -qq -y -s 4096 -o " +
                      q(io.path() / "trace/t") +
                      " -e trace=fsync,fdatasync,rename,renameat,renameat2 '" QS_HEADLESS_BIN "' < " +
                      q(io.path() / "in.jsonl") + " > " + q(io.path() / "out.jsonl") + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(io.path() / "out.jsonl");
    std::vector<std::vector<std::string>> threads;
    for (const auto& f : fs::directory_iterator(io.path() / "trace")) {
        auto& lines = threads.emplace_back();
        std::istringstream trace(read_file(f.path()));
        for (std::string l; std::getline(trace, l);) lines.push_back(l);
    }
    return {threads, read_file(io.path() / "out.jsonl")};
}

std::string one_page_pdf(const TempDir& tmp) {
    write_file(tmp.path() / "hand.pdf",
               "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
               "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Size 4/Root 1 0 R>>\n%%EOF\n");
    sh("qpdf " + q(tmp.path() / "hand.pdf") + " " + q(tmp.path() / "one.pdf"));
    return read_file(tmp.path() / "one.pdf");
}

}  // namespace

// Every kind of file the app writes, new or replacing an older one: the
// temporary file is flushed, then renamed over the target, then the folder
// is flushed, all three successful, in that order.
TEST(DurableWrites, EachFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
    if (sh("command -v strace").first != 0) GTEST_SKIP() << "strace is not installed";
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path out = home / "out";
    write_file(home / "src.pdf", one_page_pdf(tmp));
    write_file(home / "pkg/a.pdf", "%PDF-a");
    write_file(out / "old.pdf", "older bytes");
    struct Write {
        std::string input;
        fs::path target;
    };
    const std::vector<Write> writes = {
        {call(1, "save_pdf_bytes", {{"filePath", (out / "new.pdf").string()}, {"data", {1, 2}}}), out / "new.pdf"},
        {call(2, "save_pdf_bytes", {{"filePath", (out / "old.pdf").string()}, {"data", {3}}}), out / "old.pdf"},
        {call(3, "copy_document_file",
              {{"sourcePath", (home / "src.pdf").string()},
               {"targetPath", (out / "copy.pdf").string()},
               {"checkOnly", false}}),
         out / "copy.pdf"},
        {call(4, "extract_pdf_pages",
              {{"sourcePath", (home / "src.pdf").string()},
               {"startPage", 1},
               {"endPage", 1},
               {"targetPath", (out / "chapter.pdf").string()}}),
         out / "chapter.pdf"},
        {call(5, "export_zip", {{"sourceDir", (home / "pkg").string()}, {"zipPath", (out / "pkg.zip").string()}}),
         out / "pkg.zip"},
    };
    std::string input;
    for (const auto& w : writes) input += w.input;
    auto [trace, replies] = traced_run(home, input);
    // The ZIP answers the links it passed over: none here.
    for (int id = 1; id <= 5; ++id)
        EXPECT_NE(replies.find(json({{"id", id}, {"ok", id == 5 ? json::array() : json(nullptr)}}).dump()),
                  std::string::npos)
            << replies;

    const std::regex rename_line(
        R"re(^rename(?:at2?)?\((?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]+)", (?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]+)"(?:, 0)?\) += 0)re");
    for (const auto& w : writes) {
        SCOPED_TRACE(w.target.string());
        const std::vector<std::string>* lines = nullptr;
        std::size_t renamed = 0;
        std::string temp;
        for (const auto& thread : trace) {
            for (std::size_t i = 0; i < thread.size(); ++i) {
                std::smatch m;
                if (std::regex_search(thread[i], m, rename_line) && m[2] == w.target.string()) {
                    lines = &thread;
                    renamed = i;
                    temp = m[1];
                }
            }
        }
        ASSERT_NE(lines, nullptr) << "no rename onto the target";
        EXPECT_EQ(fs::path(temp).parent_path(), w.target.parent_path());
        auto flushes = [](const std::string& line, const std::string& path) {
            return line.rfind("fsync(", 0) == 0 && line.find("<" + path + ">)") != std::string::npos &&
                   line.substr(line.rfind('=')) == "= 0";
        };
        bool file_flushed = false, folder_flushed = false;
        for (std::size_t i = 0; i < renamed; ++i) file_flushed = file_flushed || flushes((*lines)[i], temp);
        for (std::size_t i = renamed + 1; i < lines->size(); ++i)
            folder_flushed = folder_flushed || flushes((*lines)[i], w.target.parent_path().string());
        EXPECT_TRUE(file_flushed) << "the new file is not flushed before its rename";
        EXPECT_TRUE(folder_flushed) << "the folder is not flushed after the rename";
    }
    EXPECT_EQ(read_file(out / "old.pdf"), "\x03");
    EXPECT_EQ(temp_files(out), std::vector<std::string>{});
}

// A backend killed (kill -9) while it writes an archive leaves its temporary
// file beside the older archive, which stays as it was; the folder's listing
// for the stale-file question does not count it, and the next export into
// the folder removes it.
TEST(DurableWrites, AKilledExportLeavesNoTemporaryFileAfterTheNextExport) {
    TestApp t;
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path src = tmp.path() / "pkg";
    fs::path out = tmp.path() / "out";
    // Incompressible bytes, so that deflating them takes a while.
    std::string noise(64 << 20, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < noise.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&noise[i], &x, 8);
    }
    write_file(src / "big.pdf", noise);
    write_file(out / "pkg.zip", "older archive");
    fs::create_directories(home);

    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::execl(QS_HEADLESS_BIN, QS_HEADLESS_BIN, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    std::string line = call(1, "export_zip", {{"sourceDir", src.string()}, {"zipPath", (out / "pkg.zip").string()}});
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Killed once its temporary file holds data.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<std::string> left;
    while (std::chrono::steady_clock::now() < deadline) {
        left = temp_files(out);
        if (!left.empty() && fs::file_size(out / left[0]) > 0) break;
        left.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(in[1]);
    ASSERT_EQ(left.size(), 1u) << "the archive's temporary file never appeared";
    EXPECT_EQ(left[0].rfind(".qs-" + std::to_string(child) + "-", 0), 0u) << left[0];
    EXPECT_TRUE(fs::exists(out / left[0]));
    EXPECT_EQ(read_file(out / "pkg.zip"), "older archive");

    EXPECT_EQ(t.ok("list_folder_files", {{"folderPath", out.string()}}), json({"pkg.zip"}));
    t.ok("export_zip", {{"sourceDir", src.string()}, {"zipPath", (out / "pkg.zip").string()}});
    EXPECT_EQ(temp_files(out), std::vector<std::string>{});
    auto [rc, info] = sh("unzip -tq " + q(out / "pkg.zip"));
    EXPECT_EQ(rc, 0) << info;
}
