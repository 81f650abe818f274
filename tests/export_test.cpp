// The file commands of import and export, through the command table, on
// real folders, real PDF files (qpdf) and real archives (zipinfo, unzip).
#include "support.hpp"

#include "commands/zip_writer.hpp"
#include "shell/path_text.hpp"
#include "shell/args.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::json;
using qs::test::kNobodyId;
using qs::test::ProcessResult;
using qs::test::q;
using qs::test::read_file;
using qs::test::run_headless;
using qs::test::sh;
using qs::test::temp_files;
using qs::test::TempDir;
using qs::test::TestApp;
using qs::test::write_file;

namespace {

// A real one-page PDF: a minimal hand-written file that qpdf rewrites with a
// proper cross-reference table.
std::string make_pdf(const TempDir& tmp) {
    auto p = tmp.path() / "blank.pdf";
    if (!fs::exists(p)) {
        write_file(tmp.path() / "src.pdf",
                   "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                   "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Size 4/Root 1 0 R>>\n%%EOF\n");
        sh("qpdf " + q(tmp.path() / "src.pdf") + " " + q(p));
    }
    std::string pdf = read_file(p);
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u) << "qpdf made no PDF";
    return pdf;
}

// One entry of an archive's central directory, read byte by byte.
struct ZipEntry {
    std::string name;
    unsigned made_by, flags, method, time, date;
    std::uint32_t csize, usize, attrs;
};

unsigned u16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(const std::string& b, std::size_t at) {
    return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

std::vector<ZipEntry> central_directory(const fs::path& zip) {
    std::string b = read_file(zip);
    EXPECT_GE(b.size(), 22u);
    if (b.size() < 22) return {};
    std::size_t eocd = b.size() - 22;
    EXPECT_EQ(u32(b, eocd), 0x06054b50u) << "end record";
    unsigned n = u16(b, eocd + 10);
    std::size_t p = u32(b, eocd + 16);
    std::vector<ZipEntry> out;
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(u32(b, p), 0x02014b50u);
        ZipEntry e;
        e.made_by = u16(b, p + 4);
        e.flags = u16(b, p + 8);
        e.method = u16(b, p + 10);
        e.time = u16(b, p + 12);
        e.date = u16(b, p + 14);
        e.csize = u32(b, p + 20);
        e.usize = u32(b, p + 24);
        unsigned nlen = u16(b, p + 28), xlen = u16(b, p + 30), clen = u16(b, p + 32);
        e.attrs = u32(b, p + 38);
        e.name = b.substr(p + 46, nlen);
        out.push_back(e);
        p += 46 + nlen + xlen + clen;
    }
    return out;
}

std::time_t dos_to_unix(unsigned date, unsigned time) {
    std::tm tm{};
    tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
    tm.tm_mon = static_cast<int>(((date >> 5) & 15) - 1);
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>((time & 31) * 2);
    return timegm(&tm);
}

std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// unzip -t passes: every entry's data and CRC are sound.
void expect_readable(const fs::path& zip) {
    auto [rc, out] = sh("unzip -tq " + q(zip));
    EXPECT_EQ(rc, 0) << out;
}

// The entry names a depth-first walk in listing order gives.
void listing_order(const fs::path& dir, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& item : fs::directory_iterator(dir)) {
        std::string name = prefix + "/" + item.path().filename().string();
        if (item.is_directory()) {
            out.push_back(name + "/");
            listing_order(item.path(), name, out);
        } else {
            out.push_back(name);
        }
    }
}
std::vector<std::string> listing_order(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    listing_order(dir, prefix, out);
    return out;
}

// Runs `f` while no file of this process may grow past `limit` bytes (a
// write past it fails with EFBIG, as on a full disk).
template <class F>
std::string with_file_size_limit(rlim_t limit, F&& f) {
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
        ADD_FAILURE() << "setrlimit failed";
        return {};
    }
    std::string answer = f();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    return answer;
}

json zip_args(const fs::path& src, const fs::path& zip) { return {{"sourceDir", src.string()}, {"zipPath", zip.string()}}; }

// The wall clock of `t` in the local time zone, counted as if it were UTC
// (what the MS-DOS fields of an entry hold, read by dos_to_unix).
std::time_t local_wall(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return t + tm.tm_gmtoff;
}

// Sets the time zone for the scope (the process's TZ, as a user's session sets it).
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

}  // namespace

// ---------------------------------------------------------------- folder scan

TEST(ExportScan, ListsPdfFilesOfTheWholeTreeInByteOrder) {
    TestApp t;
    TempDir tmp;
    fs::path root = tmp.path() / "docs";
    std::string pdf = make_pdf(tmp);
    for (const char* rel : {"b.pdf", "C.pdf", "a.pdf", "a/c.pdf", "a b/x.pdf", "中.pdf", "..pdf", "y.pdf/inner.pdf",
                            "case/A.PDF", "case/b.Pdf", "case/c.pdf", "back\\slash.pdf", "附录..pdf"}) {
        write_file(root / rel, pdf);
    }
    // Not listed: other extensions, no extension, a name that is all extension.
    for (const char* rel : {"x.pdf.txt", "noext", ".pdf", "deep/er/pdf", "case/d.pdf.bak"}) write_file(root / rel, "x");
    fs::create_directories(root / "empty");
    fs::create_symlink(root / "a.pdf", root / "link.pdf");    // a link counts by its target
    fs::create_symlink(root / "missing", root / "gone.pdf");  // a broken link is passed over
    fs::create_symlink("self.pdf", root / "self.pdf");        // so is a link to itself
    fs::create_symlink(root / "y.pdf", root / "ylink");       // a link to a folder is entered
    ASSERT_EQ(mkfifo((root / "pipe.pdf").c_str(), 0644), 0);  // a FIFO is no regular file
    write_file(root / "\xff\xfe.pdf", "abc");                 // a name that is not text

    json scan = t.ok("list_pdfs_in_folder", {{"folderPath", root.string()}});
    const json& list = scan["files"];
    // The name that is not text is shown as GBK would read it, its path kept as bytes.
    const std::string odd = qs::paths::shown_path("\xff\xfe.pdf");
    std::vector<std::string> rels;
    for (const auto& e : list) rels.push_back(e["relative_path"]);
    std::vector<std::string> want = {"..pdf",           "C.pdf",           "a b/x.pdf",  "a.pdf",      "a/c.pdf",  "b.pdf",
                                     "back\\slash.pdf", "case/A.PDF",      "case/b.Pdf", "case/c.pdf", "link.pdf", odd,
                                     "y.pdf/inner.pdf", "ylink/inner.pdf", "中.pdf",     "附录..pdf"};
    std::stable_sort(want.begin(), want.end());
    EXPECT_EQ(rels, want);
    std::set<std::string> skipped;
    for (const auto& s : scan["skipped"])
        skipped.insert(s["relative_path"].get<std::string>() + " " + s["reason"].get<std::string>());
    EXPECT_EQ(skipped, (std::set<std::string>{"gone.pdf dangling", "self.pdf loop"}));

    std::map<std::string, json> by_rel;
    for (const auto& e : list) by_rel[e["relative_path"]] = e;
    EXPECT_EQ(
        by_rel["a/c.pdf"].dump(),
        json({{"path", (root / "a/c.pdf").string()}, {"name", "c.pdf"}, {"relative_path", "a/c.pdf"}, {"size", pdf.size()}})
            .dump());
    EXPECT_EQ(by_rel["case/A.PDF"]["name"], "A.PDF");
    EXPECT_EQ(by_rel["link.pdf"]["size"], pdf.size());
    EXPECT_EQ(by_rel[odd]["name"], odd);
    EXPECT_EQ(qs::paths::to_os(by_rel[odd]["path"].get<std::string>()), (root / "\xff\xfe.pdf").string());
    EXPECT_EQ(by_rel[odd]["size"], 3);
}

TEST(ExportScan, FolderPathFormsAndRefusals) {
    TestApp t;
    TempDir tmp;
    fs::path root = tmp.path() / "docs";
    write_file(root / "sub/plan.pdf", "%PDF");
    json with_slash = t.ok("list_pdfs_in_folder", {{"folderPath", root.string() + "/"}})["files"];
    ASSERT_EQ(with_slash.size(), 1u);
    EXPECT_EQ(with_slash[0]["path"], (root / "sub/plan.pdf").string());
    EXPECT_EQ(with_slash[0]["relative_path"], "sub/plan.pdf");

    fs::create_directories(tmp.path() / "empty");
    EXPECT_EQ(t.ok("list_pdfs_in_folder", {{"folderPath", (tmp.path() / "empty").string()}})["files"], json::array());
    fs::create_directories(tmp.path() / "附录..d");
    EXPECT_EQ(t.ok("list_pdfs_in_folder", {{"folderPath", (tmp.path() / "附录..d").string()}})["files"], json::array());

    const std::string invalid_path = "路径无效: 不允许包含'..'";
    struct Case {
        std::string folder;
        std::string answer;
    } cases[] = {
        {(tmp.path() / "missing").string(), "路径不是文件夹"},
        {(root / "sub/plan.pdf").string(), "路径不是文件夹"},
        {"", "路径不是文件夹"},
        {root.string() + std::string("\0x", 2), "路径不是文件夹"},
        {root.string() + "/sub/..", invalid_path},
        {root.string() + "/../docs", invalid_path},
    };
    for (const auto& c : cases) EXPECT_EQ(t.err("list_pdfs_in_folder", {{"folderPath", c.folder}}), c.answer) << c.folder;
    EXPECT_EQ(t.err("list_pdfs_in_folder", json::object()),
              "invalid args `folderPath` for command `list_pdfs_in_folder`: command list_pdfs_in_folder missing required "
              "key folderPath");
}

TEST(ExportScan, LinkLoopIsPassedOverAndNamed) {
    TestApp t;
    TempDir tmp;
    fs::path root = tmp.path() / "docs";
    write_file(root / "a.pdf", "%PDF");
    write_file(root / "sub/b.pdf", "%PDF");
    fs::create_directory_symlink(root, root / "sub/up");
    json scan = t.ok("list_pdfs_in_folder", {{"folderPath", root.string()}});
    ASSERT_EQ(scan["files"].size(), 2u);
    EXPECT_EQ(scan["files"][1]["relative_path"], "sub/b.pdf");
    EXPECT_EQ(scan["skipped"], json::parse(R"([{"relative_path":"sub/up","reason":"loop"}])"));
}

TEST(ExportScan, UnreadableSubFolderFailsTheWholeScan) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TestApp t;
    TempDir tmp;
    fs::path root = tmp.path() / "docs";
    write_file(root / "a.pdf", "%PDF");
    fs::create_directories(root / "locked");
    fs::permissions(root / "locked", fs::perms::none);
    EXPECT_EQ(t.err("list_pdfs_in_folder", {{"folderPath", root.string()}}),
              "读取文件夹失败: 没有访问权限（Permission denied, os error 13）");
    fs::permissions(root / "locked", fs::perms::owner_all);
}

// ------------------------------------------------------------ save_pdf_bytes

TEST(ExportSave, WritesCreatesFoldersAndReplaces) {
    TestApp t;
    TempDir tmp;
    std::string pdf = make_pdf(tmp);
    json data = json::array();
    for (unsigned char c : pdf) data.push_back(c);

    fs::path target = tmp.path() / "out/新建/深/a.pdf";
    EXPECT_TRUE(t.ok("save_pdf_bytes", {{"filePath", target.string()}, {"data", data}}).is_null());
    EXPECT_EQ(read_file(target), pdf);
    auto [rc, out] = sh("qpdf --check " + q(target));
    EXPECT_EQ(rc, 0) << out;

    t.ok("save_pdf_bytes", {{"filePath", target.string()}, {"data", {1, 2, 3}}});
    EXPECT_EQ(read_file(target), "\x01\x02\x03");
    t.ok("save_pdf_bytes", {{"filePath", target.string()}, {"data", json::array()}});
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

    // A big payload arrives as one binary node, as the request parser stores it.
    std::vector<std::uint8_t> big(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + 7);
    t.ok("save_pdf_bytes", {{"filePath", target.string()}, {"data", json::binary(big)}});
    std::string back = read_file(target);
    EXPECT_TRUE(back.size() == big.size() && std::memcmp(back.data(), big.data(), big.size()) == 0);

    // A name with ".." inside one component is an ordinary name.
    t.ok("save_pdf_bytes", {{"filePath", (tmp.path() / "附录..pdf").string()}, {"data", {37}}});
    EXPECT_EQ(read_file(tmp.path() / "附录..pdf"), "%");
}

TEST(ExportSave, BareFileNameGoesToTheWorkingFolder) {
    TestApp t;
    TempDir tmp;
    fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    t.ok("save_pdf_bytes", {{"filePath", "a.pdf"}, {"data", {65}}});
    fs::current_path(before);
    EXPECT_EQ(read_file(tmp.path() / "a.pdf"), "A");
}

TEST(ExportSave, WritesThroughALinkAndKeepsTheFileMode) {
    TestApp t;
    TempDir tmp;
    write_file(tmp.path() / "real.pdf", "old");
    fs::permissions(tmp.path() / "real.pdf", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real.pdf", tmp.path() / "link.pdf");
    t.ok("save_pdf_bytes", {{"filePath", (tmp.path() / "link.pdf").string()}, {"data", {110, 101, 119}}});
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "link.pdf"));
    EXPECT_EQ(read_file(tmp.path() / "real.pdf"), "new");
    EXPECT_EQ(fs::status(tmp.path() / "real.pdf").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ExportSave, FailedWriteLeavesTheOldFileIntact) {
    TestApp t;
    TempDir tmp;
    fs::path target = tmp.path() / "a.pdf";
    write_file(target, "old content");
    json data = json::array();
    for (int i = 0; i < 5000; ++i) data.push_back(i % 256);

    // Files of this process may not grow past 1,000 bytes: the write fails midway.
    std::string answer = with_file_size_limit(1000, [&] {
        return t.err("save_pdf_bytes", {{"filePath", target.string()}, {"data", data}});
    });

    EXPECT_EQ(answer, "写入文件失败: " + target.string() + ": 文件过大（File too large, os error 27）");
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Bytes the page staged in the window arrive as a node naming the staged
// file; the command copies that file (within a file system, and from the
// memory-backed /dev/shm onto another one) into the target atomically.
TEST(ExportSave, StagedFileIsCopiedWholeAndAtomically) {
    TestApp t;
    TempDir tmp;
    auto staged_node = [](const fs::path& p) {
        std::string s = p.string();
        return json::binary(std::vector<std::uint8_t>(s.begin(), s.end()), qs::kStagedFileSubtype);
    };
    std::string big(5 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
    std::vector<fs::path> stage_dirs = {tmp.path() / "stage"};
    if (::access("/dev/shm", W_OK) == 0)
        stage_dirs.push_back(fs::path("/dev/shm") / ("qs-test-" + tmp.path().filename().string()));
    for (const auto& dir : stage_dirs) {
        fs::path staged = dir / "123-0-456";
        write_file(staged, big);
        fs::path target = tmp.path() / "out" / "a.pdf";
        write_file(target, "old content");
        EXPECT_TRUE(t.ok("save_pdf_bytes", {{"filePath", target.string()}, {"data", staged_node(staged)}}).is_null());
        EXPECT_TRUE(read_file(target) == big) << dir;
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1) << dir;

        // A copy that fails midway leaves the old file and no temporary file.
        write_file(target, "old content");
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit small = old_limit;
        small.rlim_cur = 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string answer = t.err("save_pdf_bytes", {{"filePath", target.string()}, {"data", staged_node(staged)}});
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(answer, "写入文件失败: " + target.string() + ": 文件过大（File too large, os error 27）") << dir;
        EXPECT_EQ(read_file(target), "old content") << dir;
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1) << dir;
        fs::remove_all(tmp.path() / "out");
    }
    fs::remove_all(stage_dirs.back());
    EXPECT_EQ(
        t.err("save_pdf_bytes", {{"filePath", (tmp.path() / "b.pdf").string()}, {"data", staged_node(tmp.path() / "gone")}}),
        "staged bytes not found: 文件或文件夹不存在（No such file or directory, os error 2）");
    EXPECT_FALSE(fs::exists(tmp.path() / "b.pdf"));
}

TEST(ExportSave, Refusals) {
    TestApp t;
    TempDir tmp;
    write_file(tmp.path() / "file", "x");
    fs::create_directories(tmp.path() / "dir");
    const std::string nul = std::string("\0", 1);
    struct Case {
        std::string path;
        std::string answer;
    } cases[] = {
        {"", "无法确定父目录"},
        {"/", "无法确定父目录"},
        {(tmp.path() / "x/../a.pdf").string(), "路径无效: 不允许包含'..'"},
        {(tmp.path() / "..").string(), "路径无效: 不允许包含'..'"},
        {(tmp.path() / "file/sub/a.pdf").string(),
         "创建目录失败: " + (tmp.path() / "file/sub").string() + ": 路径中有一项不是文件夹（Not a directory, os error 20）"},
        {(tmp.path() / "dir").string(),
         "写入文件失败: " + (tmp.path() / "dir").string() + ": 这是一个文件夹（Is a directory, os error 21）"},
        {(tmp.path() / "n").string() + nul + "/a.pdf",
         "创建目录失败: " + (tmp.path() / "n").string() + nul + ": 参数无效（Invalid argument, os error 22）"},
        {(tmp.path() / "a").string() + nul + ".pdf",
         "写入文件失败: " + (tmp.path() / "a").string() + nul + ".pdf: 参数无效（Invalid argument, os error 22）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("save_pdf_bytes", {{"filePath", c.path}, {"data", {1}}}), c.answer) << c.path;
    }
    // Nothing was created by the refused calls.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);

    // Malformed data is refused before any file is touched.
    fs::path target = tmp.path() / "new/a.pdf";
    for (json bad : {json({1, 256}), json({-1}), json({1.0}), json({1e2}), json("AQID"), json({"1"})}) {
        std::string e = t.err("save_pdf_bytes", {{"filePath", target.string()}, {"data", bad}});
        EXPECT_EQ(e.rfind("invalid args `data` for command `save_pdf_bytes`: ", 0), 0u) << e;
    }
    EXPECT_EQ(t.err("save_pdf_bytes", {{"filePath", 5}}).rfind("invalid args `filePath` for command `save_pdf_bytes`: ", 0),
              0u);
    EXPECT_FALSE(fs::exists(tmp.path() / "new"));
}

// ------------------------------------------------- check_path_exists, create_directory

// ------------------------------------------------------------ copy_document_file

TEST(ExportCopy, CopiesTheWholeFileExactlyAndChecksWithoutWriting) {
    TestApp t;
    const fs::path& home = t.home();
    std::string bytes(2 * 1024 * 1024 + 13, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    write_file(home / "src/图纸.dwg", bytes);
    auto args = [&](const fs::path& from, const fs::path& to, bool check) {
        return json{{"sourcePath", from.string()}, {"targetPath", to.string()}, {"checkOnly", check}};
    };
    fs::path target = home / "out/电气/图纸.dwg";
    EXPECT_TRUE(t.ok("copy_document_file", args(home / "src/图纸.dwg", target, true)).is_null());
    EXPECT_FALSE(fs::exists(home / "out"));
    EXPECT_TRUE(t.ok("copy_document_file", args(home / "src/图纸.dwg", target, false)).is_null());
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_TRUE(temp_files(target.parent_path()).empty());

    // Missing, a folder, not a regular file, or outside the home folder:
    // refused with the file's name, checked or not, and an older target
    // stays as it was.
    write_file(home / "old.pdf", "old");
    ::mkfifo((home / "fifo.pdf").c_str(), 0600);
    fs::create_directories(home / "dir.pdf");
    TempDir outside;
    write_file(outside.path() / "elsewhere.pdf", "%PDF");
    for (const fs::path& from : {home / "gone.pdf", home / "dir.pdf", home / "fifo.pdf", outside.path() / "elsewhere.pdf"}) {
        for (bool check : {true, false}) {
            std::string e = t.err("copy_document_file", args(from, home / "old.pdf", check));
            EXPECT_EQ(e.rfind("源文件无法读取: " + from.filename().string() + ": ", 0), 0u) << e;
        }
    }
    EXPECT_NE(
        t.err("copy_document_file", args(outside.path() / "elsewhere.pdf", home / "x.pdf", false)).find("不能读取此文件: "),
        std::string::npos);
    EXPECT_EQ(read_file(home / "old.pdf"), "old");
}

TEST(ExportPaths, CheckPathExists) {
    TestApp t;
    TempDir tmp;
    write_file(tmp.path() / "f.pdf", "x");
    fs::create_symlink(tmp.path() / "missing", tmp.path() / "broken");
    fs::create_symlink(tmp.path(), tmp.path() / "dirlink");
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {(tmp.path() / "f.pdf").string(), true},
        {tmp.path().string(), true},
        {(tmp.path() / "dirlink").string(), true},
        {(tmp.path() / "missing").string(), false},
        {(tmp.path() / "broken").string(), false},
        {(tmp.path() / "a..b.pdf").string(), false},
        {"", false},
        {(tmp.path() / "f.pdf").string() + std::string("\0", 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(t.ok("check_path_exists", {{"path", c.path}}), c.exists) << c.path;
    EXPECT_EQ(t.err("check_path_exists", {{"path", (tmp.path() / "x/../f.pdf").string()}}), "路径无效: 不允许包含'..'");
    EXPECT_EQ(t.err("check_path_exists", {{"path", true}}).rfind("invalid args `path` for command `check_path_exists`: ", 0),
              0u);
}

TEST(ExportPaths, CreateDirectory) {
    TestApp t;
    TempDir tmp;
    write_file(tmp.path() / "file", "x");
    fs::path deep = tmp.path() / "a/电气/c/";
    EXPECT_TRUE(t.ok("create_directory", {{"path", deep.string()}}).is_null());
    EXPECT_TRUE(fs::is_directory(deep));
    t.ok("create_directory", {{"path", deep.string()}});  // an existing folder is fine
    t.ok("create_directory", {{"path", ""}});
    t.ok("create_directory", {{"path", "/"}});
    struct Case {
        std::string path;
        std::string answer;
    } cases[] = {
        {(tmp.path() / "file").string(),
         "创建目录失败: " + (tmp.path() / "file").string() + ": 文件已存在（File exists, os error 17）"},
        {(tmp.path() / "file/sub").string(),
         "创建目录失败: " + (tmp.path() / "file/sub").string() + ": 路径中有一项不是文件夹（Not a directory, os error 20）"},
        {(tmp.path() / "n").string() + std::string("\0", 1), "创建目录失败: " + (tmp.path() / "n").string() +
                                                                 std::string("\0", 1) +
                                                                 ": 参数无效（Invalid argument, os error 22）"},
        {(tmp.path() / "a/../b").string(), "路径无效: 不允许包含'..'"},
    };
    for (const auto& c : cases) EXPECT_EQ(t.err("create_directory", {{"path", c.path}}), c.answer) << c.path;
    EXPECT_FALSE(fs::exists(tmp.path() / "b"));
}

// ------------------------------------------------------- export folder files

// Only the folder's own regular files are listed and moved to the trash:
// never a folder, a link or anything below or outside the folder. The
// backend runs in a process of its own here, so that GIO finds the trash of
// this test's home folder ($XDG_DATA_HOME/Trash).
TEST(ExportFolderFiles, ListsAndTrashesOnlyTheFolderOwnRegularFiles) {
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path dir = home / "导出/电气";
    write_file(dir / "b.pdf", "b");
    write_file(dir / "a 旧.pdf", "a");
    write_file(dir / ".qs-0123456789abcdef.tmp", "t");
    write_file(dir / "sub/inner.pdf", "i");
    write_file(home / "outside.pdf", "o");
    fs::create_symlink(home / "outside.pdf", dir / "link.pdf");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);

    auto line = [](int id, const char* cmd, json args) {
        return json({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}).dump() + "\n";
    };
    auto run = [&](const std::string& input) {
        ProcessResult r = run_headless(home, input);
        std::map<int, json> replies;
        std::istringstream lines(r.out);
        for (std::string l; std::getline(lines, l);) {
            json j = json::parse(l);
            replies[j["id"].get<int>()] = j.contains("ok") ? j["ok"] : json(j["err"]);
        }
        return replies;
    };
    auto listed = run(line(1, "list_folder_files", {{"folderPath", dir.string()}}) +
                      line(2, "list_folder_files", {{"folderPath", (home / "none").string()}}) +
                      line(3, "list_folder_files", {{"folderPath", (dir / "b.pdf").string()}}));
    EXPECT_EQ(listed[1], json({"a 旧.pdf", "b.pdf"}));  // the app's temporary file is no export's
    EXPECT_EQ(listed[2], json::array());                // nothing exported there yet
    EXPECT_EQ(listed[3], "读取文件夹失败: 路径中有一项不是文件夹（Not a directory, os error 20）");

    // Names that are not plain names of the folder's items are refused before anything goes.
    std::string input;
    int id = 1;
    std::vector<std::string> bad = {"../outside.pdf", "sub/inner.pdf", "..", ".", ""};
    for (const auto& n : bad)
        input += line(id++, "trash_folder_files", {{"folderPath", dir.string()}, {"names", {"b.pdf", n}}});
    input += line(id++, "trash_folder_files", {{"folderPath", (dir / "..").string()}, {"names", {"b.pdf"}}});
    input += line(id++, "trash_folder_files", {{"folderPath", dir.string()}, {"names", "b.pdf"}});
    auto refused = run(input);
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(refused[static_cast<int>(i) + 1], "文件名无效: " + bad[i]);
    EXPECT_EQ(refused[6], "路径无效: 不允许包含'..'");
    EXPECT_EQ(refused[7],
              "invalid args `names` for command `trash_folder_files`: invalid type: string \"b.pdf\", expected a sequence");
    EXPECT_TRUE(fs::exists(dir / "b.pdf"));

    // A folder, a link, a FIFO and a name already gone are left alone; the
    // two files go to the trash with their trash info, nothing is unlinked.
    auto trashed = run(
        line(1, "trash_folder_files",
             {{"folderPath", dir.string()}, {"names", {"b.pdf", "a 旧.pdf", "sub", "link.pdf", "pipe", "gone.pdf"}}}));
    EXPECT_TRUE(trashed[1].is_null()) << trashed[1];
    fs::path trash = home / ".local/share/Trash";
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"b.pdf", "b"}, {"a 旧.pdf", "a"}}) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_EQ(read_file(trash / "files" / name), bytes) << name;
        std::string info = read_file(trash / "info" / (name + ".trashinfo"));
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
        EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
    }
    EXPECT_TRUE(fs::exists(dir / "sub/inner.pdf"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_TRUE(fs::exists(dir / "pipe"));
    EXPECT_EQ(read_file(home / "outside.pdf"), "o");
    EXPECT_EQ(run(line(1, "list_folder_files", {{"folderPath", dir.string()}}))[1], json::array());
    EXPECT_TRUE(fs::exists(dir / ".qs-0123456789abcdef.tmp"));
}

// The folder commands act only on a folder named by an absolute path with no
// link in it, never on the root or the home folder itself.
TEST(ExportFolderFiles, AreConfinedToAnAbsoluteFolderWithoutLinks) {
    TestApp t;
    fs::path home = t.home();
    write_file(home / "报告.docx", "r");
    write_file(home / "out/a.pdf", "a");
    write_file(home / "elsewhere/x.pdf", "x");
    fs::create_symlink(home / "elsewhere", home / "linked");
    fs::create_symlink(home / "elsewhere", home / "out/inner");
    struct Case {
        std::string folder;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"/", "不能使用根目录或主目录作为导出文件夹: /"},
        {"//", "不能使用根目录或主目录作为导出文件夹: //"},
        {home.string(), "不能使用根目录或主目录作为导出文件夹: " + home.string()},
        {home.string() + "/.", "不能使用根目录或主目录作为导出文件夹: " + home.string() + "/."},
        {home.string() + "/out/", ""},
        {"out", "文件夹路径必须是绝对路径: out"},
        {".", "文件夹路径必须是绝对路径: ."},
        {"", "文件夹路径必须是绝对路径: "},
        {(home / "linked").string(), "文件夹路径中含有符号链接: " + (home / "linked").string()},
        {(home / "out/inner").string(), "文件夹路径中含有符号链接: " + (home / "out/inner").string()},
        {(home / "linked/deeper").string(), "文件夹路径中含有符号链接: " + (home / "linked/deeper").string()},
    };
    for (const auto& c : cases) {
        for (const char* cmd : {"list_folder_files", "trash_folder_files"}) {
            json args = {{"folderPath", c.folder}};
            if (std::string(cmd) == "trash_folder_files") args["names"] = {"报告.docx", "x.pdf"};
            if (c.answer.empty()) continue;
            EXPECT_EQ(t.err(cmd, args), c.answer) << cmd << " " << c.folder;
        }
    }
    EXPECT_EQ(t.ok("list_folder_files", {{"folderPath", home.string() + "/out/"}}), json({"a.pdf"}));
    EXPECT_EQ(read_file(home / "报告.docx"), "r");
    EXPECT_EQ(read_file(home / "elsewhere/x.pdf"), "x");
}

// A folder swapped for a link after it was listed: the trash command finds
// the path no longer leads to the folder it opened and moves nothing.
TEST(ExportFolderFiles, AFolderSwappedForALinkIsNotFollowed) {
    TestApp t;
    fs::path home = t.home();
    write_file(home / "out/电气/old.pdf", "old");
    write_file(home / "keep/old.pdf", "keep");
    fs::path folder = home / "out/电气";
    EXPECT_EQ(t.ok("list_folder_files", {{"folderPath", folder.string()}}), json({"old.pdf"}));
    fs::rename(folder, home / "out/moved");
    fs::create_symlink(home / "keep", folder);
    EXPECT_EQ(t.err("trash_folder_files", {{"folderPath", folder.string()}, {"names", {"old.pdf"}}}),
              "文件夹路径中含有符号链接: " + folder.string());
    EXPECT_EQ(read_file(home / "keep/old.pdf"), "keep");
    EXPECT_EQ(read_file(home / "out/moved/old.pdf"), "old");
}

// A folder whose file system has no trash keeps its files, and the answer
// says why.
TEST(ExportFolderFiles, WithoutATrashTheFilesStay) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    char tmpl[] = "/dev/shm/qs-notrash-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    write_file(dir / "stale.pdf", "s");
    ProcessResult r = run_headless(
        home,
        json({{"id", 1}, {"cmd", "trash_folder_files"}, {"args", {{"folderPath", dir.string()}, {"names", {"stale.pdf"}}}}})
                .dump() +
            "\n");
    EXPECT_EQ(json::parse(r.out), json({{"id", 1},
                                        {"err", "导出文件夹所在的文件系统没有回收站，这些文件已保留: " + dir.string()},
                                        {"kind", "refusal"}}))
        << r.out << r.err;
    EXPECT_EQ(read_file(dir / "stale.pdf"), "s");
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- export_zip

TEST(ExportZip, ArchiveLayout) {
    TestApp t;
    TempDir tmp;
    std::string pdf = make_pdf(tmp);
    fs::path src = tmp.path() / "out/电气";
    write_file(src / "a.pdf", pdf);
    write_file(src / "sub/b.pdf", pdf + pdf);
    write_file(src / "sub/深/c.txt", "text");
    fs::create_directories(src / "empty");

    std::time_t before = std::time(nullptr);
    t.ok("export_zip", zip_args(src, tmp.path() / "a.zip"));
    std::time_t after = std::time(nullptr);
    auto entries = central_directory(tmp.path() / "a.zip");

    auto got = names(entries);
    std::set<std::string> set(got.begin(), got.end());
    EXPECT_EQ(set, (std::set<std::string>{"电气/a.pdf", "电气/empty/", "电气/sub/", "电气/sub/b.pdf", "电气/sub/深/",
                                          "电气/sub/深/c.txt"}));
    // Depth first, in the order the folders list their items.
    EXPECT_EQ(got, listing_order(src, "电气"));

    for (const auto& e : entries) {
        bool folder = e.name.back() == '/';
        EXPECT_EQ(e.method, folder ? 0u : 8u) << e.name;
        EXPECT_EQ(e.attrs >> 16, folder ? 040755u : 0100644u) << e.name;
        EXPECT_EQ(e.made_by >> 8, 3u) << e.name;  // Unix
        EXPECT_EQ(e.flags & 0x800, 0x800u) << e.name;
        EXPECT_EQ(e.flags & 0x1, 0u) << e.name;  // not encrypted
        EXPECT_EQ(e.date, entries[0].date);
        EXPECT_EQ(e.time, entries[0].time);
        if (folder) {
            EXPECT_EQ(e.usize, 0u);
        }
    }
    // One time for all entries: the local clock when the archive was started.
    std::time_t stamp = dos_to_unix(entries[0].date, entries[0].time);
    EXPECT_GE(stamp, local_wall(before) - (local_wall(before) % 2));
    EXPECT_LE(stamp, local_wall(after));

    // zipinfo sees the same; a real extraction gives back the folder.
    auto [rc, info] = sh("zipinfo " + q(tmp.path() / "a.zip"));
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("-rw-r--r--  2.0 unx      " + std::to_string(pdf.size())), std::string::npos) << info;
    EXPECT_NE(info.find("drwxr-xr-x  2.0 unx        0 b- stor"), std::string::npos) << info;
    EXPECT_NE(info.find("defN"), std::string::npos) << info;
    expect_readable(tmp.path() / "a.zip");
    fs::path x = tmp.path() / "x";
    auto [urc, uout] = sh("unzip -q " + q(tmp.path() / "a.zip") + " -d " + q(x));
    EXPECT_EQ(urc, 0) << uout;
    EXPECT_EQ(read_file(x / "电气/a.pdf"), pdf);
    EXPECT_EQ(read_file(x / "电气/sub/b.pdf"), pdf + pdf);
    EXPECT_EQ(read_file(x / "电气/sub/深/c.txt"), "text");
    EXPECT_TRUE(fs::is_directory(x / "电气/empty"));

    // A trailing separator gives the same names.
    t.ok("export_zip", {{"sourceDir", src.string() + "/"}, {"zipPath", (tmp.path() / "b.zip").string()}});
    EXPECT_EQ(names(central_directory(tmp.path() / "b.zip")), got);
}

TEST(ExportZip, Utf8FlagOnlyForNonAsciiNames) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "plain";
    write_file(src / "a.pdf", "%PDF");
    write_file(src / "中文.pdf", "%PDF");
    write_file(src / "\xff.bin", "?");
    t.ok("export_zip", zip_args(src, tmp.path() / "p.zip"));
    std::map<std::string, unsigned> flags;
    for (const auto& e : central_directory(tmp.path() / "p.zip")) flags[e.name] = e.flags & 0x800;
    EXPECT_EQ(flags,
              (std::map<std::string, unsigned>{
                  {"plain/a.pdf", 0}, {"plain/中文.pdf", 0x800}, {"plain/" + qs::paths::shown_path("\xff.bin"), 0x800}}));
}

TEST(ExportZip, EntryNamesCarryNoControlCharacters) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg\x01";
    write_file(src / "a\x03.pdf", "%PDF");
    write_file(src / "sub\x7F/b\xC2\x9F.pdf", "%PDF");
    t.ok("export_zip", zip_args(src, tmp.path() / "c.zip"));
    auto got = names(central_directory(tmp.path() / "c.zip"));
    std::set<std::string> set(got.begin(), got.end());
    EXPECT_EQ(set, (std::set<std::string>{"pkg_/a_.pdf", "pkg_/sub_/", "pkg_/sub_/b_.pdf"}));
    expect_readable(tmp.path() / "c.zip");
}

TEST(ExportZip, EmptySourceAndUnnamedRoots) {
    TestApp t;
    TempDir tmp;
    fs::create_directories(tmp.path() / "empty");
    const std::string empty_archive("PK\x05\x06" + std::string(18, '\0'));
    t.ok("export_zip", zip_args(tmp.path() / "empty", tmp.path() / "e.zip"));
    EXPECT_EQ(read_file(tmp.path() / "e.zip"), empty_archive);

    // A failed export leaves no archive.
    for (std::string root : {"/", "", ".", "./"}) {
        EXPECT_EQ(t.err("export_zip", {{"sourceDir", root}, {"zipPath", (tmp.path() / "r.zip").string()}}), "无法确定目录名")
            << root;
        EXPECT_FALSE(fs::exists(tmp.path() / "r.zip"));
    }
    EXPECT_EQ(temp_files(tmp.path()), std::vector<std::string>{});
}

TEST(ExportZip, Refusals) {
    TestApp t;
    TempDir tmp;
    write_file(tmp.path() / "file", "x");
    fs::create_directories(tmp.path() / "src");
    const std::string nul("\0", 1);

    // The source cannot be listed: no archive is left, nor a temporary file.
    struct Case {
        std::string source;
        std::string answer;
    } listing[] = {
        {(tmp.path() / "missing").string(), "读取目录失败: 文件或文件夹不存在（No such file or directory, os error 2）"},
        {(tmp.path() / "file").string(), "读取目录失败: 路径中有一项不是文件夹（Not a directory, os error 20）"},
        {(tmp.path() / "src").string() + nul, "读取目录失败: 参数无效（Invalid argument, os error 22）"},
    };
    for (const auto& c : listing) {
        fs::remove(tmp.path() / "l.zip");
        EXPECT_EQ(t.err("export_zip", {{"sourceDir", c.source}, {"zipPath", (tmp.path() / "l.zip").string()}}), c.answer);
        EXPECT_FALSE(fs::exists(tmp.path() / "l.zip"));
    }
    EXPECT_EQ(temp_files(tmp.path()), std::vector<std::string>{});

    // The archive cannot be created: nothing is left.
    EXPECT_EQ(t.err("export_zip", zip_args(tmp.path() / "src", tmp.path() / "nofolder/a.zip")),
              "创建ZIP文件失败: " + (tmp.path() / "nofolder/a.zip").string() +
                  ": 文件或文件夹不存在（No such file or directory, os error 2）");
    EXPECT_FALSE(fs::exists(tmp.path() / "nofolder"));
    EXPECT_EQ(t.err("export_zip", zip_args(tmp.path() / "src", tmp.path() / "src")),
              "创建ZIP文件失败: " + (tmp.path() / "src").string() + ": 这是一个文件夹（Is a directory, os error 21）");
    EXPECT_EQ(
        t.err("export_zip", {{"sourceDir", (tmp.path() / "src").string()}, {"zipPath", (tmp.path() / "z").string() + nul}}),
        "创建ZIP文件失败: " + (tmp.path() / "z").string() + nul + ": 参数无效（Invalid argument, os error 22）");

    // The path rule applies to both paths before anything is touched.
    EXPECT_EQ(t.err("export_zip", zip_args(tmp.path() / "src/..", tmp.path() / "c.zip")), "路径无效: 不允许包含'..'");
    EXPECT_EQ(t.err("export_zip", zip_args(tmp.path() / "src", tmp.path() / "x/../c.zip")), "路径无效: 不允许包含'..'");
    EXPECT_FALSE(fs::exists(tmp.path() / "c.zip"));

    // Arguments are read in order; the first bad one ends the call.
    EXPECT_EQ(t.err("export_zip", {{"sourceDir", 5}}).rfind("invalid args `sourceDir` for command `export_zip`: ", 0), 0u);
    EXPECT_EQ(t.err("export_zip", {{"sourceDir", "x"}}),
              "invalid args `zipPath` for command `export_zip`: command export_zip missing required key zipPath");
}

TEST(ExportZip, ReplacesAnExistingArchiveAndNeverPacksItself) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg";
    write_file(src / "a.pdf", "%PDF-a");
    write_file(src / "pkg.zip", std::string(100000, 'z'));  // an old archive in the way
    t.ok("export_zip", zip_args(src, src / "pkg.zip"));
    EXPECT_EQ(names(central_directory(src / "pkg.zip")), std::vector<std::string>{"pkg/a.pdf"});
    expect_readable(src / "pkg.zip");

    // Also when a link inside the folder leads to the archive.
    fs::path zip = tmp.path() / "out.zip";
    fs::create_symlink(zip, src / "again.zip");
    fs::remove(src / "pkg.zip");
    t.ok("export_zip", zip_args(src, zip));
    EXPECT_EQ(names(central_directory(zip)), std::vector<std::string>{"pkg/a.pdf"});
}

TEST(ExportZip, LinksFifosAndLoops) {
    TestApp t;
    TempDir tmp;
    fs::path other = tmp.path() / "other";
    write_file(other / "o.pdf", "other");
    fs::path src = tmp.path() / "pkg";
    write_file(src / "a.pdf", "%PDF-a");
    fs::create_symlink(src / "a.pdf", src / "alias.pdf");
    fs::create_directory_symlink(other, src / "olink");
    ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0644), 0);  // would block a reader forever
    t.ok("export_zip", zip_args(src, tmp.path() / "a.zip"));
    auto got = names(central_directory(tmp.path() / "a.zip"));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"pkg/a.pdf", "pkg/alias.pdf", "pkg/olink/", "pkg/olink/o.pdf"}));
    fs::path x = tmp.path() / "x";
    sh("unzip -q " + q(tmp.path() / "a.zip") + " -d " + q(x));
    EXPECT_EQ(read_file(x / "pkg/alias.pdf"), "%PDF-a");
    EXPECT_EQ(read_file(x / "pkg/olink/o.pdf"), "other");

    // A link back to an ancestor is passed over and named; the rest is packed.
    fs::create_directory_symlink(src, other / "back");
    fs::remove(src / "pipe");
    EXPECT_EQ(t.ok("export_zip", zip_args(src, tmp.path() / "loop.zip")),
              json::parse(R"([{"relative_path":"olink/back","reason":"loop"}])"));
    got = names(central_directory(tmp.path() / "loop.zip"));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"pkg/a.pdf", "pkg/alias.pdf", "pkg/olink/", "pkg/olink/o.pdf"}));
    EXPECT_EQ(temp_files(tmp.path()), std::vector<std::string>{});
}

// A failure midway (an item that cannot be opened, a write the disk
// refuses) leaves the older archive of that name as it was and no temporary
// file in its folder.
TEST(ExportZip, FailureMidwayKeepsTheOlderArchive) {
    TestApp t;
    TempDir tmp;
    std::string pdf = make_pdf(tmp);
    fs::path src = tmp.path() / "pkg";
    for (int i = 0; i < 20; ++i) write_file(src / ("f" + std::to_string(i) + ".pdf"), pdf);
    fs::path zips = tmp.path() / "zips";
    fs::create_directories(zips);
    fs::path zip = zips / "a.zip";
    t.ok("export_zip", zip_args(src, zip));
    fs::permissions(zip, fs::perms::owner_read | fs::perms::owner_write);

    // A broken link among the files is passed over and named; the rest is packed.
    fs::create_symlink(tmp.path() / "missing", src / "gone.pdf");
    EXPECT_EQ(t.ok("export_zip", zip_args(src, zip)), json::parse(R"([{"relative_path":"gone.pdf","reason":"dangling"}])"));
    EXPECT_EQ(central_directory(zip).size(), 20u);
    EXPECT_EQ(temp_files(zips), std::vector<std::string>{});
    fs::remove(src / "gone.pdf");
    const std::string older = read_file(zip);

    // Files of this process may not grow past 3,000 bytes: the archive's
    // writes fail partway, as on a full disk.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 20; ++i) {
        std::string noise(2000, '\0');
        for (auto& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        write_file(src / ("g" + std::to_string(i) + ".bin"), noise);
    }
    std::string answer = with_file_size_limit(3000, [&] { return t.err("export_zip", zip_args(src, zip)); });
    EXPECT_NE(answer.find("文件过大（File too large, os error 27）"), std::string::npos) << answer;
    EXPECT_EQ(read_file(zip), older);
    EXPECT_EQ(temp_files(zips), std::vector<std::string>{});

    // A success replaces it and keeps its mode.
    t.ok("export_zip", zip_args(src, zip));
    expect_readable(zip);
    EXPECT_EQ(central_directory(zip).size(), 40u);
    EXPECT_EQ(fs::status(zip).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(temp_files(zips), std::vector<std::string>{});
}

// A sparse file of 4 GiB and more is packed whole with ZIP64 sizes in both
// of its headers. Deflating 4 GiB takes minutes on a busy machine: run by
// hand with --gtest_also_run_disabled_tests (the offsets past 4 GiB are
// tested below without it).
TEST(ExportZip, DISABLED_FileOfFourGigabytesAndMoreGetsZip64Sizes) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg";
    write_file(src / "small.pdf", "%PDF");
    { std::ofstream(src / "huge.bin"); }
    const std::uintmax_t huge = 0x100000000ull + 4097;
    fs::resize_file(src / "huge.bin", huge);
    t.ok("export_zip", zip_args(src, tmp.path() / "a.zip"));
    expect_readable(tmp.path() / "a.zip");
    auto [rc, info] = sh("zipinfo " + q(tmp.path() / "a.zip"));
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("-rw-r--r--  4.5 unx " + std::to_string(huge)), std::string::npos) << info;
    EXPECT_NE(info.find("2 files"), std::string::npos) << info;
    EXPECT_EQ(temp_files(tmp.path()), std::vector<std::string>{});
}

// More entries than the plain end record can count: the ZIP64 end records
// carry the count, and both readers see every entry.
TEST(ExportZip, SeventyThousandEntries) {
#ifdef __SANITIZE_ADDRESS__
    // Minutes of 70,000 instrumented streams for the path every archive takes;
    // the plain build checks the counts.
    GTEST_SKIP() << "the entry count is checked in the plain build";
#endif
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg";
    // Made by a native program: the sanitised build spends minutes on 70,000 streams.
    ASSERT_EQ(sh("python3 -c \"import os, sys\nfor d in range(70):\n p = os.path.join(sys.argv[1], 'd%d' % d)\n "
                 "os.makedirs(p)\n for f in range(1000):\n  open(os.path.join(p, 'f%d.pdf' % f), 'w').write('%%PDF-%d-%d' % "
                 "(d, f))\" " +
                 q(src))
                  .first,
              0);
    t.ok("export_zip", zip_args(src, tmp.path() / "many.zip"));
    auto [rc, info] = sh("zipinfo -h " + q(tmp.path() / "many.zip"));
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("number of entries: 70070"), std::string::npos) << info;
    expect_readable(tmp.path() / "many.zip");
    auto [xrc, one] = sh("unzip -p " + q(tmp.path() / "many.zip") + " pkg/d69/f999.pdf");
    EXPECT_EQ(xrc, 0);
    EXPECT_EQ(one, "%PDF-69-999");
}

// An archive whose entries and central directory lie past 4 GiB (behind a
// sparse 4.5 GiB start, as a self-extracting stub would be): the offsets go
// into ZIP64 fields, the mode bits and names stay as they are, and two
// readers agree with every local header.
TEST(ExportZip, OffsetsPastFourGigabytesUseZip64Fields) {
    TempDir tmp;
    fs::path zip = tmp.path() / "far.zip";
    int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 0x120000000ll, SEEK_SET), 0x120000000ll);
    {
        qs::commands::ZipWriter w(fd);
        ASSERT_TRUE(w.opened());
        std::uint32_t when = qs::commands::dos_date_time(std::time(nullptr));
        ASSERT_EQ(w.add_folder("far/", when, 040755), "");
        ASSERT_EQ(w.begin_file("far/电气.pdf", when, 0100644, false), "");
        ASSERT_EQ(w.write("%PDF-far", 8), "");
        ASSERT_EQ(w.end_file(), "");
        ASSERT_EQ(w.begin_file("far/b.bin", when, 0100644, true), "");
        std::string data(300000, 'b');
        for (std::size_t i = 0; i < data.size(); i += 5) data[i] = static_cast<char>(i);
        ASSERT_EQ(w.write(data.data(), data.size()), "");
        ASSERT_EQ(w.end_file(), "");
        ASSERT_EQ(w.finish(), "");
    }
    auto [rc, out] = sh("unzip -t " + q(zip));
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    auto [irc, info] = sh("zipinfo " + q(zip));
    EXPECT_EQ(irc, 0) << info;
    EXPECT_NE(info.find("drwxr-xr-x  4.5 unx        0 bx stor"), std::string::npos) << info;
    EXPECT_NE(info.find("-rw-r--r--  4.5 unx        8 bx defN"), std::string::npos) << info;
    EXPECT_NE(info.find("3 files"), std::string::npos) << info;
    auto [prc, pout] = sh(
        "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "print(z.testzip(), len(z.infolist()), z.read('far/电气.pdf').decode())\" " +
        q(zip));
    EXPECT_EQ(prc, 0) << pout;
    EXPECT_EQ(pout, "None 3 %PDF-far\n");
}

// Items whose names clean to one entry name ("a\nb.pdf" and "a_b.pdf",
// folders alike) become distinct entries by the export's " (2)" rule, letter
// case ignored, so that an unpacking gives back every file.
TEST(ExportZip, NamesThatCleanAlikeStayApart) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg";
    const std::vector<std::string> files = {"a\nb.pdf", "a_b.pdf",   "A_b.pdf", "d\x01/x.pdf",
                                            "d_/x.pdf", "notes\x02", "notes_"};
    for (const auto& f : files) write_file(src / f, "content of " + f);
    t.ok("export_zip", zip_args(src, tmp.path() / "a.zip"));
    auto got = names(central_directory(tmp.path() / "a.zip"));
    std::set<std::string> lowered;
    for (auto n : got) {
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(lowered.insert(n).second) << n;
    }
    // Which item keeps the plain name follows the listing order.
    EXPECT_EQ(lowered, (std::set<std::string>{"pkg/a_b.pdf", "pkg/a_b (2).pdf", "pkg/a_b (3).pdf", "pkg/d_/", "pkg/d_/x.pdf",
                                              "pkg/d_ (2)/", "pkg/d_ (2)/x.pdf", "pkg/notes_", "pkg/notes_ (2)"}));
    fs::path x = tmp.path() / "x";
    auto [rc, out] = sh("unzip -q " + q(tmp.path() / "a.zip") + " -d " + q(x));
    EXPECT_EQ(rc, 0) << out;
    std::multiset<std::string> contents, expected;
    for (const auto& item : fs::recursive_directory_iterator(x)) {
        if (item.is_regular_file()) contents.insert(read_file(item.path()));
    }
    for (const auto& f : files) expected.insert("content of " + f);
    EXPECT_EQ(contents, expected);
}

// The entries carry the local wall clock (here China's, UTC+8), as ZIP
// readers take them: unpacked in that zone, the files get the time they were
// packed at.
TEST(ExportZip, EntryTimesAreTheLocalClock) {
    ScopedZone zone("Asia/Shanghai");
    TestApp t;
    TempDir tmp;
    write_file(tmp.path() / "pkg/a.pdf", "%PDF");
    const std::time_t now = std::time(nullptr);
    t.ok("export_zip", zip_args(tmp.path() / "pkg", tmp.path() / "a.zip"));
    auto entries = central_directory(tmp.path() / "a.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_LE(std::abs(dos_to_unix(entries[0].date, entries[0].time) - (now + 8 * 3600)), 60);
    fs::path x = tmp.path() / "x";
    auto [rc, out] = sh("TZ=Asia/Shanghai unzip -q " + q(tmp.path() / "a.zip") + " -d " + q(x));
    EXPECT_EQ(rc, 0) << out;
    struct stat st;
    ASSERT_EQ(::stat((x / "pkg/a.pdf").c_str(), &st), 0);
    EXPECT_LE(std::abs(st.st_mtime - now), 60);
}

// Writes about 6 GB, so that both entries and the central directory lie past
// 4 GiB; run by hand with --gtest_also_run_disabled_tests (about 3 minutes).
TEST(ExportZip, DISABLED_ArchiveOverFourGigabytesUsesZip64Records) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "big";
    fs::create_directories(src);
    ASSERT_EQ(sh("head -c 1000000000 /dev/urandom > " + q(src / "r0.bin")).first, 0);
    for (int i = 1; i < 6; ++i) fs::create_hard_link(src / "r0.bin", src / ("r" + std::to_string(i) + ".bin"));
    write_file(src / "z_last.pdf", "%PDF-last");
    t.ok("export_zip", zip_args(src, tmp.path() / "big.zip"));
    EXPECT_GT(fs::file_size(tmp.path() / "big.zip"), 0x140000000ull);
    expect_readable(tmp.path() / "big.zip");
    fs::path x = tmp.path() / "x";
    sh("unzip -q " + q(tmp.path() / "big.zip") + " big/z_last.pdf -d " + q(x));
    EXPECT_EQ(read_file(x / "big/z_last.pdf"), "%PDF-last");
}

// The largest file allowed, of incompressible bytes: its compressed data
// passes 4 GiB - 1, and its size is the 32-bit field's ZIP64 marker value.
// Run by hand with --gtest_also_run_disabled_tests (about 4 minutes).
TEST(ExportZip, DISABLED_LargestFileOfIncompressibleData) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "big";
    fs::create_directories(src);
    ASSERT_EQ(sh("head -c 4294967295 /dev/urandom > " + q(src / "max.bin")).first, 0);
    t.ok("export_zip", zip_args(src, tmp.path() / "big.zip"));
    expect_readable(tmp.path() / "big.zip");
}

// Entries with ZIP64 size fields in their local header (what the largest
// files get) read back like any other.
TEST(ExportZip, Zip64LocalFieldsStayReadable) {
    TempDir tmp;
    fs::path zip = tmp.path() / "z.zip";
    int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
        qs::commands::ZipWriter w(fd);
        ASSERT_TRUE(w.opened());
        std::uint32_t when = qs::commands::dos_date_time(std::time(nullptr));
        ASSERT_EQ(w.begin_file("d/a.bin", when, 0100644, true), "");
        std::string data(100000, 'a');
        for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
        ASSERT_EQ(w.write(data.data(), data.size()), "");
        ASSERT_EQ(w.end_file(), "");
        ASSERT_EQ(w.begin_file("d/b.bin", when, 0100644, false), "");
        ASSERT_EQ(w.write("plain", 5), "");
        ASSERT_EQ(w.end_file(), "");
        ASSERT_EQ(w.finish(), "");
    }
    expect_readable(zip);
    fs::path x = tmp.path() / "x";
    EXPECT_EQ(sh("unzip -q " + q(zip) + " -d " + q(x)).first, 0);
    EXPECT_EQ(fs::file_size(x / "d/a.bin"), 100000u);
    EXPECT_EQ(read_file(x / "d/b.bin"), "plain");
}

TEST(ExportZip, DosTimeFields) {
    using qs::commands::dos_date_time;
    {
        // In China's zone the fields hold the time eight hours ahead of UTC.
        ScopedZone zone("Asia/Shanghai");
        std::tm tm{};
        tm.tm_year = 2025 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 6;
        tm.tm_hour = 23;
        tm.tm_min = 5;
        tm.tm_sec = 9;
        EXPECT_EQ(dos_date_time(timegm(&tm)), ((45u << 9 | 3u << 5 | 7u) << 16) | (7u << 11 | 5u << 5 | 4u));
    }
    ScopedZone zone("UTC");
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        return timegm(&tm);
    };
    const std::uint32_t first = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    EXPECT_EQ(dos_date_time(at(2025, 3, 7, 8, 5, 9)),
              ((45u << 9 | 3u << 5 | 7u) << 16) | (8u << 11 | 5u << 5 | 4u));  // odd second: the even one below
    EXPECT_EQ(dos_date_time(at(1980, 1, 1, 0, 0, 0)), first);
    EXPECT_EQ(dos_date_time(at(1979, 12, 31, 23, 59, 59)), first);
    EXPECT_EQ(dos_date_time(at(2107, 12, 31, 23, 59, 58)),
              ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u));
    EXPECT_EQ(dos_date_time(at(2108, 1, 1, 0, 0, 0)), first);
}

// ------------------------------------------------- odd targets, concurrent archives, leftovers

TEST(ExportTargets, FifoSocketAndDeviceTargetsAreRefusedAtOnce) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg";
    write_file(src / "a.pdf", "%PDF-a");
    ASSERT_EQ(mkfifo((tmp.path() / "fifo").c_str(), 0644), 0);
    fs::create_symlink(tmp.path() / "fifo", tmp.path() / "fifo-link");
    for (const fs::path& target : {tmp.path() / "fifo", tmp.path() / "fifo-link", fs::path("/dev/null")}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(t.err("export_zip", zip_args(src, target)),
                  "创建ZIP文件失败: " + target.string() + ": 不是普通文件（Not a regular file）")
            << target;
        EXPECT_EQ(t.err("save_pdf_bytes", {{"filePath", target.string()}, {"data", {1}}}),
                  "写入文件失败: " + target.string() + ": 不是普通文件（Not a regular file）")
            << target;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << target;
    }
    EXPECT_TRUE(fs::is_fifo(tmp.path() / "fifo"));
    EXPECT_EQ(t.err("export_zip", zip_args(src, tmp.path())),
              "创建ZIP文件失败: " + tmp.path().string() + ": 这是一个文件夹（Is a directory, os error 21）");
}

TEST(ExportZip, TwoArchivesIntoOneFolderAtOnceHoldOnlyItsFiles) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg";
    // Incompressible content, so each archive grows while the other walks.
    std::string noise(8 << 20, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (auto& c : noise) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    write_file(src / "big.pdf", noise);
    write_file(src / "small.pdf", "%PDF-s");
    for (int round = 0; round < 3; ++round) {
        fs::remove(src / "a.zip");
        fs::remove(src / "b.zip");
        std::thread other([&] { t.ok("export_zip", zip_args(src, src / "b.zip")); });
        t.ok("export_zip", zip_args(src, src / "a.zip"));
        other.join();
        for (const char* zip : {"a.zip", "b.zip"}) {
            auto got = names(central_directory(src / zip));
            EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"pkg/big.pdf", "pkg/small.pdf"}))
                << zip << " in round " << round;
            EXPECT_LT(fs::file_size(src / zip), noise.size() + (1 << 20)) << zip;
        }
    }
    // An archive finished before is an ordinary file of the folder.
    t.ok("export_zip", zip_args(src, tmp.path() / "c.zip"));
    auto got = names(central_directory(tmp.path() / "c.zip"));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"pkg/a.zip", "pkg/b.zip", "pkg/big.pdf", "pkg/small.pdf"}));
}

// Temporary files of the app's naming are never packed. Writing into their
// folder removes those whose writer is gone, by the staging folders' rules:
// only this user's, never one whose lock is held (a writer out of sight, on
// another machine sharing the folder) or whose writer may still run.
TEST(ExportZip, LeftoverTemporaryFilesAreNotPackedAndGoAtTheNextWrite) {
    TestApp t;
    TempDir tmp;
    fs::path src = tmp.path() / "pkg";
    write_file(src / "a.pdf", "%PDF-a");
    // A writer that was killed: its process is gone (a child that has exited).
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // A process that runs, started now: a file last written before it
    // started is not its own (its id was a dead writer's before).
    pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string g = std::to_string(gone), r = std::to_string(running);
    enum Age { fresh, hour_old, days_old };
    struct Temp {
        std::string name;
        Age age;
        bool kept;
        bool locked = false;      // someone holds its lock
        bool other_user = false;  // owned by another user (only when the tests run as root)
    };
    const std::vector<Temp> temps = {
        {".qs-" + g + "-0123456789abcdef.tmp", days_old, false},
        {".qs-" + g + "-0123456789abcde0.tmp", fresh, false},
        {".qs-4194305-00000000000000bb.tmp", fresh, false},  // above any pid this system hands out
        {".qs-" + r + "-00000000000000aa.tmp", fresh, true},
        {".qs-" + r + "-00000000000000ab.tmp", hour_old, false},
        {".qs-" + g + "-00000000000000ac.tmp", fresh, true, true},
        {".qs-" + g + "-00000000000000ad.tmp", fresh, ::geteuid() == 0, false, ::geteuid() == 0},
        // The older naming tells no writer: it goes once a day old.
        {".qs-fedcba9876543210.tmp", days_old, false},
        {".qs-fedcba987654321f.tmp", fresh, true},
    };
    const auto now = fs::file_time_type::clock::now();
    std::vector<int> locks;
    for (const auto& f : temps) {
        write_file(src / f.name, std::string(1000, 't'));
        if (f.age != fresh)
            fs::last_write_time(src / f.name, now - (f.age == days_old ? std::chrono::hours(48) : std::chrono::hours(1)));
        if (f.locked) {
            int fd = ::open((src / f.name).c_str(), O_RDONLY);
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            locks.push_back(fd);
        }
        if (f.other_user) ASSERT_EQ(::chown((src / f.name).c_str(), kNobodyId, kNobodyId), 0);
    }
    write_file(src / ".qs-notes.tmp", "mine");  // not the app's naming

    t.ok("export_zip", zip_args(src, tmp.path() / "a.zip"));
    auto got = names(central_directory(tmp.path() / "a.zip"));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"pkg/a.pdf", "pkg/.qs-notes.tmp"}));
    // Writing into the folder clears what no writer can still own.
    t.ok("save_pdf_bytes", {{"filePath", (src / "b.pdf").string()}, {"data", {66}}});
    for (const auto& f : temps) EXPECT_EQ(fs::exists(src / f.name), f.kept) << f.name;
    EXPECT_TRUE(fs::exists(src / ".qs-notes.tmp"));
    EXPECT_EQ(read_file(src / "b.pdf"), "B");
    for (int fd : locks) ::close(fd);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    // So does an archive written into a folder.
    write_file(tmp.path() / temps[1].name, "t");
    t.ok("export_zip", zip_args(src, tmp.path() / "a.zip"));
    EXPECT_FALSE(fs::exists(tmp.path() / temps[1].name));
}

// ------------------------------------------------------- replacing a file

// Saving over a file keeps what the user set on it: its mode, owner and
// group (here as root, which may set any owner).
TEST(ReplacedFiles, KeepTheirModeOwnerAndGroup) {
    TestApp t;
    TempDir tmp;
    fs::path pdf = tmp.path() / "a.pdf";
    fs::path zip = tmp.path() / "a.zip";
    write_file(tmp.path() / "src/x.pdf", "x");
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? kNobodyId : ::geteuid();
    const gid_t group = root ? kNobodyId : ::getegid();
    for (const auto& [path, mode] : {std::pair{pdf, 0640}, std::pair{zip, 0604}}) {
        write_file(path, "old");
        ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    }
    t.ok("save_pdf_bytes", {{"filePath", pdf.string()}, {"data", {66}}});
    t.ok("export_zip", zip_args(tmp.path() / "src", zip));
    for (const auto& [path, mode] : {std::pair{pdf, 0640}, std::pair{zip, 0604}}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << path;
        EXPECT_EQ(st.st_uid, owner) << path;
        EXPECT_EQ(st.st_gid, group) << path;
    }
    EXPECT_EQ(read_file(pdf), "B");
    EXPECT_EQ(names(central_directory(zip)), std::vector<std::string>{"src/x.pdf"});
}

// A read-only file is refused although its folder is writable, and a folder
// that refuses new files refuses every write into it, naming the file,
// however writable the older file in it is: that file is never written in
// place, where a failure part way would leave it broken. The backend runs as
// the user nobody here (the tests run as root, for whom every permission
// check passes).
TEST(ReplacedFiles, FollowTheUserPermissionsOnFileAndFolder) {
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    fs::path open_dir = tmp.path() / "open";      // writable by the user
    fs::path closed_dir = tmp.path() / "closed";  // read-only for the user
    write_file(open_dir / "readonly.pdf", "old read-only");
    write_file(closed_dir / "writable.pdf", "old and longer than the new bytes");
    write_file(closed_dir / "writable.zip", "old archive bytes, longer than an empty archive");
    write_file(closed_dir / "src/x.pdf", "x");
    const bool root = ::geteuid() == 0;
    for (const auto& p :
         {home, open_dir, closed_dir, open_dir / "readonly.pdf", closed_dir / "writable.pdf", closed_dir / "writable.zip"}) {
        if (root) {
            ASSERT_EQ(::chown(p.c_str(), kNobodyId, kNobodyId), 0) << p;
        }
    }
    ASSERT_EQ(::chmod((open_dir / "readonly.pdf").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((closed_dir / "writable.pdf").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(closed_dir.c_str(), 0555), 0);
    struct stat before;
    ASSERT_EQ(::stat((closed_dir / "writable.pdf").c_str(), &before), 0);

    std::string pdf = make_pdf(tmp);
    write_file(home / "src.pdf", pdf);
    if (root) ASSERT_EQ(::chown((home / "src.pdf").c_str(), kNobodyId, kNobodyId), 0);
    auto call = [](int id, const char* cmd, json args) {
        return json({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}).dump() + "\n";
    };
    auto save = [&](int id, const fs::path& p) {
        return call(id, "save_pdf_bytes", {{"filePath", p.string()}, {"data", {66, 67}}});
    };
    std::string input = save(1, open_dir / "readonly.pdf") + save(2, closed_dir / "writable.pdf") +
                        save(3, closed_dir / "new.pdf") +
                        call(4, "export_zip", zip_args(closed_dir / "src", closed_dir / "writable.zip")) +
                        call(5, "copy_document_file",
                             {{"sourcePath", (home / "src.pdf").string()},
                              {"targetPath", (closed_dir / "writable.pdf").string()},
                              {"checkOnly", false}}) +
                        call(6, "extract_pdf_pages",
                             {{"sourcePath", (home / "src.pdf").string()},
                              {"startPage", 1},
                              {"endPage", 1},
                              {"targetPath", (closed_dir / "writable.pdf").string()}});
    ProcessResult r = run_headless(home, input, /*unprivileged=*/true);
    std::map<int, json> replies;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        json j = json::parse(line);
        replies[j["id"].get<int>()] = j;
    }
    ASSERT_EQ(replies.size(), 6u) << r.out << r.err;
    EXPECT_EQ(replies[1], json({{"id", 1},
                                {"err", "写入文件失败: " + (open_dir / "readonly.pdf").string() +
                                            ": 没有访问权限（Permission denied, os error 13）"},
                                {"kind", "refusal"}}));
    EXPECT_EQ(read_file(open_dir / "readonly.pdf"), "old read-only");
    auto refused = [](int id, const fs::path& p) {
        return json({{"id", id},
                     {"err", "无法写入文件 " + p.string() +
                                 ": 所在文件夹不允许新建文件: 没有访问权限（Permission denied, os error 13）"},
                     {"kind", "refusal"}});
    };
    EXPECT_EQ(replies[2], refused(2, closed_dir / "writable.pdf"));
    EXPECT_EQ(replies[3], refused(3, closed_dir / "new.pdf"));
    EXPECT_EQ(replies[4], refused(4, closed_dir / "writable.zip"));
    EXPECT_EQ(replies[5], refused(5, closed_dir / "writable.pdf"));
    EXPECT_EQ(replies[6], refused(6, closed_dir / "writable.pdf"));
    // The older files are untouched: the same bytes in the same file.
    EXPECT_EQ(read_file(closed_dir / "writable.pdf"), "old and longer than the new bytes");
    EXPECT_EQ(read_file(closed_dir / "writable.zip"), "old archive bytes, longer than an empty archive");
    struct stat after;
    ASSERT_EQ(::stat((closed_dir / "writable.pdf").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_FALSE(fs::exists(closed_dir / "new.pdf"));
    EXPECT_EQ(temp_files(closed_dir), std::vector<std::string>{});
    ::chmod(closed_dir.c_str(), 0755);
}
