// Paths as bytes end to end (the carried form, the folder scan, the reads,
// the chapter cut and the ZIP), the read scope the open dialog grants, and
// the links a folder walk passes over: through the command table, on real
// folders, real PDF files (qpdf) and real archives (unzip).
#include "support.hpp"

#include "commands/export_names.hpp"
#include "shell/fs_scope.hpp"
#include "shell/path_text.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <set>

namespace fs = std::filesystem;
using qs::json;
using qs::test::q;
using qs::test::read_file;
using qs::test::sh;
using qs::test::TempDir;
using qs::test::TestApp;
using qs::test::write_file;
namespace paths = qs::paths;

namespace {

std::string make_pdf(const fs::path& dir) {
    write_file(
        dir / "src.pdf",
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
        "4 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Size 5/Root 1 0 R>>\n%%EOF\n");
    sh("qpdf " + q(dir / "src.pdf") + " " + q(dir / "two.pdf"));
    std::string pdf = read_file(dir / "two.pdf");
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u) << "qpdf made no PDF";
    return pdf;
}

std::string md5_of(const fs::path& p) { return sh("md5sum < " + q(p) + " | cut -c1-32").second.substr(0, 32); }

// Whether the text is well-formed UTF-8: a strict dump accepts it.
bool dumps_strictly(const json& j) {
    try {
        (void)j.dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// The names every path-carrying step must take: as bytes below the scanned
// folder, and as they are shown.
struct Name {
    const char* what;
    std::string rel;    // bytes
    std::string shown;  // relative path as shown
};

std::vector<Name> awkward_names() {
    std::string long_name = "";
    for (int i = 0; i < 83; ++i) long_name += "长";  // 249 bytes
    long_name += "ab.pdf";                           // 255 bytes in all
    // About 4,000 characters of path below the folder, in folders of 200.
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += std::string(199, static_cast<char>('a' + i)) + "/";
    return {
        {"GBK file name", "\xC4\xE3\xBA\xC3.pdf", "你好.pdf"},
        {"GBK folder name", "\xCD\xB6\xB1\xEA/plan.pdf", "投标/plan.pdf"},
        {"Latin-1 byte", "caf\xE9-x.pdf", "caf\xEF\xBF\xBD-x.pdf"},
        {"line break", "two\nlines.pdf", "two\nlines.pdf"},
        {"255-byte name", long_name, long_name},
        {"4,000-character path", deep + "deep.pdf", deep + "deep.pdf"},
    };
}

}  // namespace

TEST(PathText, CarriedFormKeepsEveryByteAndLeavesUtf8Alone) {
    struct Case {
        std::string os;
        std::string carried;
    } cases[] = {
        {"/home/u/投标/a.pdf", "/home/u/投标/a.pdf"},  // UTF-8 is its own form
        {"/t/\xC4\xE3.pdf", std::string("/t/\0C4\0E3.pdf", 13)},
        {"/t/caf\xE9", std::string("/t/caf\0E9", 9)},
        {"\xE4\xB8", std::string("\0E4\0B8", 6)},  // a cut-off sequence
        {"\xF8\x80\xED\xA0\x80", std::string("\0F8\0"
                                             "80\0ED\0A0\0"
                                             "80",
                                             15)},  // no 5-byte form, no surrogate
        {"a\nb\\c%41", "a\nb\\c%41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::to_carried(c.os), c.carried) << c.os;
        EXPECT_EQ(paths::to_os(c.carried), c.os) << c.os;
        EXPECT_TRUE(dumps_strictly(json(c.carried))) << c.os;
    }
    // A NUL that starts no escape stays, so the path rules still refuse it.
    for (std::string raw : {std::string("/a\0", 3),
                            std::string("/a\0"
                                        "41",
                                        5),
                            std::string("/a\0c4", 5)}) {
        EXPECT_EQ(paths::to_os(raw), raw);
        EXPECT_FALSE(paths::has_escape(raw));
    }
    EXPECT_TRUE(paths::has_escape(std::string("x\0FF", 4)));
}

TEST(PathText, ShownFormDecodesEachPartOnItsOwn) {
    EXPECT_EQ(paths::shown_path("/t/\xCD\xB6\xB1\xEA/\xC4\xE3\xBA\xC3.pdf"), "/t/投标/你好.pdf");
    EXPECT_EQ(paths::shown_path("/t/中文/\xC4\xE3.pdf"), "/t/中文/你.pdf");  // a UTF-8 part stays UTF-8
    std::string latin = paths::shown_path("caf\xE9");
    EXPECT_TRUE(dumps_strictly(json(latin))) << latin;
    EXPECT_EQ(latin.rfind("caf", 0), 0u);
    EXPECT_TRUE(dumps_strictly(json(paths::shown_path("\xFF\xFE\x80"))));
}

// Every awkward name through the folder scan, the import's read, the stored
// document, the preview's read, a chapter cut, a whole-file copy and the ZIP.
TEST(PathBytes, AwkwardNamesGoThroughEveryStep) {
    TestApp t;
    const fs::path root = t.home() / "tender";
    const std::string pdf = make_pdf(t.home());
    const auto names = awkward_names();
    for (const auto& n : names) write_file(root / n.rel, pdf);
    ASSERT_GT((root / names.back().rel).string().size(), 4000u);
    json project = t.ok("create_project", {{"name", "p"}});

    json scan = t.ok("list_pdfs_in_folder", {{"folderPath", paths::to_carried(root.string())}});
    ASSERT_TRUE(dumps_strictly(scan));
    EXPECT_EQ(scan["skipped"], json::array());
    std::map<std::string, json> by_rel;
    for (const auto& f : scan["files"]) by_rel[f["relative_path"]] = f;
    ASSERT_EQ(by_rel.size(), names.size());

    fs::path out = t.home() / "out";
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        ASSERT_TRUE(by_rel.count(n.shown)) << n.shown;
        const json& f = by_rel[n.shown];
        const std::string carried = f["path"];
        EXPECT_EQ(paths::to_os(carried), (root / n.rel).string());
        EXPECT_EQ(f["size"], pdf.size());

        json facts = t.ok("read_file_facts", {{"filePath", carried}, {"countPages", true}});
        EXPECT_EQ(facts["md5"], md5_of(root / n.rel));
        EXPECT_EQ(facts["page_count"], 2);
        EXPECT_TRUE(t.ok("check_file_exists", {{"filePath", carried}}).get<bool>());

        json doc = t.ok("import_pdf", {{"projectId", project["id"]},
                                       {"filePath", carried},
                                       {"fileName", f["name"]},
                                       {"pageCount", 2},
                                       {"fileSize", pdf.size()},
                                       {"md5", facts["md5"]}});
        EXPECT_EQ(doc["file_path"], carried);
        // The preview's read (the file plugin) by the stored path.
        auto read = t.call("plugin:fs|read_file", {{"path", doc["file_path"]}});
        EXPECT_TRUE(read.ok) << read.err;

        // A chapter and a copy, named from the shown name as an export does.
        std::string shown_name = f["name"];
        ASSERT_TRUE(dumps_strictly(json(shown_name)));
        fs::path chapter = out / qs::commands::section_export_file_name(shown_name, "第一章");
        EXPECT_LE(chapter.filename().string().size(), 255u);
        t.ok("extract_pdf_pages",
             {{"sourcePath", carried}, {"startPage", 1}, {"endPage", 1}, {"targetPath", chapter.string()}});
        EXPECT_EQ(sh("qpdf --show-npages " + q(chapter)).second, "1\n");
        t.ok("copy_document_file",
             {{"sourcePath", carried}, {"targetPath", (out / "copy.pdf").string()}, {"checkOnly", false}});
        EXPECT_EQ(read_file(out / "copy.pdf"), pdf);
    }
    json docs = t.ok("list_documents", {{"projectId", project["id"]}});
    EXPECT_EQ(docs.size(), names.size());
    ASSERT_TRUE(dumps_strictly(docs));

    // The ZIP of the folder: every entry there, named as shown (UTF-8).
    fs::path zip = t.home() / "tender.zip";
    EXPECT_EQ(t.ok("export_zip", {{"sourceDir", paths::to_carried(root.string())}, {"zipPath", zip.string()}}),
              json::array());
    auto [status, listing] = sh("unzip -Z1 " + q(zip));
    ASSERT_EQ(status, 0) << listing;
    for (const auto& n : names) {
        if (n.rel.find('\n') != std::string::npos) continue;  // one line per entry in the listing
        EXPECT_NE(listing.find("tender/" + n.shown + "\n"), std::string::npos) << n.what;
    }
    EXPECT_EQ(sh("unzip -tq " + q(zip)).first, 0);
}

namespace {

// A folder outside the home folder: a tmpfs mounted for the test when the
// tests run as root (another file system, as a USB stick is), else a
// temporary folder.
class OutsideFolder {
public:
    OutsideFolder() {
        if (::geteuid() == 0 && ::mount("qs-test", tmp_.path().c_str(), "tmpfs", 0, "size=16m") == 0) mounted_ = true;
    }
    ~OutsideFolder() {
        if (mounted_) ::umount2(tmp_.path().c_str(), MNT_DETACH);
    }
    const fs::path& path() const { return tmp_.path(); }
    bool mounted() const { return mounted_; }

private:
    TempDir tmp_;
    bool mounted_ = false;
};

}  // namespace

TEST(ReadScope, WhatTheDialogPickedIsReadWhereverItLies) {
    TestApp t;
    qs::shell::clear_read_grants();
    OutsideFolder usb;
    const std::string pdf = make_pdf(usb.path());
    write_file(usb.path() / "picked/投标/a.pdf", pdf);
    write_file(usb.path() / "picked/\xC4\xE3.pdf", pdf);
    write_file(usb.path() / "single.pdf", pdf);
    write_file(usb.path() / "other/b.pdf", pdf);
    write_file(usb.path() / "sibling.pdf", pdf);
    fs::create_symlink(usb.path() / "other/b.pdf", usb.path() / "picked/to-other.pdf");
    fs::create_symlink(usb.path() / "single.pdf", usb.path() / "picked/to-single.pdf");
    write_file(t.home() / "h.pdf", pdf);

    auto facts = [&](const fs::path& p) {
        return t.call("read_file_facts", {{"filePath", paths::to_carried(p.string())}, {"countPages", false}});
    };
    const std::string refusal_b = "不能读取此文件: " + (usb.path() / "other/b.pdf").string() +
                                  "（它不在主目录中，也不是在打开对话框中选择的）";
    // Nothing picked yet: only the home folder is open.
    EXPECT_TRUE(facts(t.home() / "h.pdf").ok);
    EXPECT_EQ(facts(usb.path() / "picked/投标/a.pdf").err, "不能读取此文件: " + (usb.path() / "picked/投标/a.pdf").string() +
                                                               "（它不在主目录中，也不是在打开对话框中选择的）");

    // A folder and, in a second dialog, a file are picked.
    std::vector<json> answers = {paths::to_carried((usb.path() / "picked").string()),
                                 json::array({(usb.path() / "single.pdf").string()})};
    std::size_t next = 0;
    t.app().dialogs.open = [&](const json&) { return answers.at(next++); };
    EXPECT_EQ(t.ok("plugin:dialog|open", {{"options", {{"directory", true}}}}), answers[0]);
    t.ok("plugin:dialog|open", {{"options", {{"multiple", true}}}});

    struct Case {
        fs::path file;
        std::string refusal;  // "" for a read that goes through
    } cases[] = {
        {usb.path() / "picked/投标/a.pdf", ""},
        {usb.path() / "picked/\xC4\xE3.pdf", ""},
        {usb.path() / "single.pdf", ""},
        {usb.path() / "picked/to-single.pdf", ""},  // a link to another picked file
        // A link out of the picked folder: its target decides; the refusal
        // names the path the page asked for.
        {usb.path() / "picked/to-other.pdf", "不能读取此文件: " + (usb.path() / "picked/to-other.pdf").string() +
                                                 "（它不在主目录中，也不是在打开对话框中选择的）"},
        {usb.path() / "other/b.pdf", refusal_b},
        {usb.path() / "sibling.pdf",
         "不能读取此文件: " + (usb.path() / "sibling.pdf").string() + "（它不在主目录中，也不是在打开对话框中选择的）"},
        // The picked folder opens what lies below it, not itself.
        {usb.path() / "picked",
         "不能读取此文件: " + (usb.path() / "picked").string() + "（它不在主目录中，也不是在打开对话框中选择的）"},
    };
    for (const auto& c : cases) {
        auto r = facts(c.file);
        if (c.refusal.empty()) {
            EXPECT_TRUE(r.ok) << c.file << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, c.refusal) << c.file;
        }
    }

    // The picked file imports, previews and exports.
    const std::string a = paths::to_carried((usb.path() / "picked/\xC4\xE3.pdf").string());
    EXPECT_TRUE(t.call("plugin:fs|read_file", {{"path", a}}).ok);
    t.ok("extract_pdf_pages",
         {{"sourcePath", a}, {"startPage", 2}, {"endPage", 2}, {"targetPath", (t.home() / "o/c.pdf").string()}});
    EXPECT_EQ(sh("qpdf --show-npages " + q(t.home() / "o/c.pdf")).second, "1\n");
    // The scan of the picked folder lists what the import may read and
    // names the link that leads outside.
    json scan = t.ok("list_pdfs_in_folder", {{"folderPath", (usb.path() / "picked").string()}});
    std::set<std::string> listed;
    for (const auto& f : scan["files"]) listed.insert(f["relative_path"]);
    EXPECT_EQ(listed, (std::set<std::string>{"to-single.pdf", "你.pdf", "投标/a.pdf"}));
    EXPECT_EQ(scan["skipped"], json::parse(R"([{"relative_path":"to-other.pdf","reason":"outside"}])"));
    if (!usb.mounted()) std::printf("note: no tmpfs could be mounted; the outside folder is a temporary folder\n");
    qs::shell::clear_read_grants();
}

// A loop (a link to the folder above, to "/", to the home folder, to itself)
// and a dangling link are passed over and named; everything else is listed
// and packed.
TEST(WalkLinks, LoopsAndDanglingLinksAreSkippedAndNamed) {
    TestApp t;
    const fs::path root = t.home() / "docs/tender";
    const std::string pdf = make_pdf(t.home());
    write_file(root / "a.pdf", pdf);
    write_file(root / "sub/b.pdf", pdf);
    fs::create_directory_symlink("..", root / "sub/up");
    fs::create_directory_symlink("/", root / "sub/root");
    fs::create_directory_symlink(t.home(), root / "home");
    fs::create_symlink("self.pdf", root / "self.pdf");
    fs::create_symlink(root / "gone.pdf", root / "sub/dead.pdf");
    fs::create_directory_symlink(root / "sub", root / "alias");  // no loop: entered

    json scan = t.ok("list_pdfs_in_folder", {{"folderPath", root.string()}});
    std::vector<std::string> files;
    for (const auto& f : scan["files"]) files.push_back(f["relative_path"]);
    EXPECT_EQ(files, (std::vector<std::string>{"a.pdf", "alias/b.pdf", "sub/b.pdf"}));
    std::set<std::pair<std::string, std::string>> skipped;
    for (const auto& s : scan["skipped"])
        skipped.insert({s["relative_path"].get<std::string>(), s["reason"].get<std::string>()});
    const std::set<std::pair<std::string, std::string>> expected = {
        {"home", "loop"},     {"self.pdf", "loop"},   {"sub/up", "loop"},           {"sub/root", "loop"},
        {"alias/up", "loop"}, {"alias/root", "loop"}, {"sub/dead.pdf", "dangling"}, {"alias/dead.pdf", "dangling"}};
    EXPECT_EQ(skipped, expected);

    fs::path zip = t.home() / "docs.zip";
    json zipped = t.ok("export_zip", {{"sourceDir", root.string()}, {"zipPath", zip.string()}});
    std::set<std::pair<std::string, std::string>> zip_skipped;
    for (const auto& s : zipped) zip_skipped.insert({s["relative_path"].get<std::string>(), s["reason"].get<std::string>()});
    EXPECT_EQ(zip_skipped, expected);
    auto [status, listing] = sh("unzip -Z1 " + q(zip) + " | sort");
    ASSERT_EQ(status, 0) << listing;
    EXPECT_EQ(listing, "tender/a.pdf\ntender/alias/\ntender/alias/b.pdf\ntender/sub/\ntender/sub/b.pdf\n");
}
