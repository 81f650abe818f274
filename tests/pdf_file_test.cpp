// The PDF structure commands on real PDF files made here: by hand (a form,
// a stream whose data holds "endstream", a damaged cross-reference table),
// with qpdf's library (a 1,000-page file) and with the qpdf program
// (encrypted copies), the chapters checked against `qpdf --pages` of the
// same ranges.
#include "commands/pdf_helper.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using qs::json;
using qs::test::hand_pdf;
using qs::test::q;
using qs::test::read_file;
using qs::test::sh;
using qs::test::temp_files;
using qs::test::TestApp;
using qs::test::write_file;

namespace {

std::string stream(const std::string& dict_extra, const std::string& data) {
    return "<<" + dict_extra + "/Length " + std::to_string(data.size()) + ">>stream\n" + data + "\nendstream";
}

std::string text_content(const std::string& text) { return "BT /F1 18 Tf 72 720 Td (" + text + ") Tj ET"; }

constexpr const char* kFont = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>";

// Three pages, page 2 rotated with a crop box and a filled text field
// ("salad πʬ"), page 3 with a second field and a link to page 1; page
// labels i, A-1, A-2.
std::string form_pdf() {
    const std::string value = "<FEFF00730061006C00610064002003C002AC>";
    return hand_pdf({
        "<</Type/Catalog/Pages 2 0 R/PageLabels<</Nums[0<</S/r>>1<</S/D/P(A-)>>]>>/AcroForm<</Fields[6 0 R 12 0 R]/DA(/Helv "
        "0 "
        "Tf 0 g)/DR<</Font<</Helv 8 0 R>>>>>>>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 8 0 R>>>>/Contents 9 0 R>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/CropBox[10 10 600 780]/Rotate 90/Resources<</Font<</F1 8 0 R>>>>"
        "/Contents 10 0 R/Annots[6 0 R]>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 8 0 R>>>>/Contents 11 0 R/Annots[12 0 R 14 0 "
        "R]>>",
        "<</Type/Annot/Subtype/Widget/FT/Tx/T(dish)/V" + value +
            "/DA(/Helv 12 Tf 0 g)/Rect[100 500 300 530]/P 4 0 R/F 4/AP<</N 7 "
            "0 R>>>>",
        stream("/Type/XObject/Subtype/Form/BBox[0 0 200 30]/Resources<</Font<</Helv 8 0 R>>>>",
               "/Tx BMC BT /Helv 12 Tf 2 10 Td (salad) Tj ET EMC"),
        kFont,
        stream("", text_content("Form page one")),
        stream("", text_content("Form page two")),
        stream("", text_content("Form page three")),
        "<</Type/Annot/Subtype/Widget/FT/Tx/T(drink)/V(tea)/DA(/Helv 12 Tf 0 g)/Rect[100 400 300 430]/P 5 0 R/F 4/AP<</N 13 "
        "0 "
        "R>>>>",
        stream("/Type/XObject/Subtype/Form/BBox[0 0 200 30]/Resources<</Font<</Helv 8 0 R>>>>",
               "/Tx BMC BT /Helv 12 Tf 2 10 Td (tea) Tj ET EMC"),
        "<</Type/Annot/Subtype/Link/Rect[100 100 200 120]/Border[0 0 0]/Dest[3 0 R/Fit]>>",
    });
}

// Two pages whose content streams are uncompressed, hold the word
// "endstream" and store their length in another object. The pages share
// one resource dictionary; only page 2 draws with F2 and the image.
std::string endstream_pdf() {
    const std::string one = text_content("before endstream after") + "\n% endstream\nendstream\n";
    const std::string two = "BT /F2 18 Tf 72 720 Td (second endstream page) Tj ET q 10 0 0 10 72 72 cm /Im1 Do Q";
    return hand_pdf({
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources 10 0 R/Contents 6 0 R>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources 10 0 R/Contents 8 0 R>>",
        kFont,
        "<</Length 7 0 R>>stream\n" + one + "\nendstream",
        std::to_string(one.size()),
        "<</Length 9 0 R>>stream\n" + two + "\nendstream",
        std::to_string(two.size()),
        "<</Font<</F1 5 0 R/F2 11 0 R>>/XObject<</Im1 12 0 R>>>>",
        "<</Type/Font/Subtype/Type1/BaseFont/Courier/Encoding/WinAnsiEncoding>>",
        stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8", "\x10\x80\x80\xf0"),
    });
}

// Four pages in two branches of the page tree, which hand down the media
// box, the rotation and the resources (of the root, so shared by all: pages
// 1 and 3 draw with F1, pages 2 and 4 with F2).
std::string tree_pdf() {
    const std::string courier = "<</Type/Font/Subtype/Type1/BaseFont/Courier/Encoding/WinAnsiEncoding>>";
    return hand_pdf({
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 4/MediaBox[0 0 595 842]/Resources<</Font<</F1 9 0 R/F2 10 0 R>>>>>>",
        "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2/Rotate 90>>",
        "<</Type/Pages/Parent 2 0 R/Kids[7 0 R 8 0 R]/Count 2/MediaBox[0 0 842 595]>>",
        "<</Type/Page/Parent 3 0 R/Contents 11 0 R>>",
        "<</Type/Page/Parent 3 0 R/Contents 12 0 R>>",
        "<</Type/Page/Parent 4 0 R/Contents 13 0 R/Rotate 180>>",
        "<</Type/Page/Parent 4 0 R/Contents 14 0 R>>",
        kFont,
        courier,
        stream("", text_content("Tree page one")),
        stream("", "BT /F2 18 Tf 72 720 Td (Tree page two) Tj ET"),
        stream("", text_content("Tree page three")),
        stream("", "BT /F2 18 Tf 72 720 Td (Tree page four) Tj ET"),
    });
}

// `n` pages, each showing "Page {k}", made with qpdf's library.
void many_pages_pdf(const fs::path& path, int n) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(kFont));
    QPDFPageDocumentHelper pages(pdf);
    for (int k = 1; k <= n; ++k) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<</Type/Page/MediaBox[0 0 612 792]/Resources<</Font<<>>>>>>");
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, text_content("Page " + std::to_string(k))));
        pages.addPage(pdf.makeIndirectObject(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// The facts of an output file as read back with qpdf's library (opened
// without a password, as a reader does).
struct PageFacts {
    std::string contents, rotate, media_box, crop_box;
    std::size_t annots;
    std::string resources;  // the names of its fonts and images
    bool operator==(const PageFacts&) const = default;
};
struct FileFacts {
    std::vector<PageFacts> pages;
    std::map<std::string, std::string> fields;  // name -> value
    std::vector<std::string> labels;            // each page's label dictionary
    std::vector<int> link_targets;              // each link's target page (0-based), -1 when it points nowhere
    bool encrypted = false;
    int r = 0, p = 0;
};

std::string unparsed(QPDFObjectHandle h) { return h.isNull() ? std::string() : h.unparseResolved(); }

std::string resource_names(QPDFObjectHandle page) {
    std::string out;
    QPDFObjectHandle resources = page.getKey("/Resources");
    for (const char* kind : {"/Font", "/XObject"}) {
        out += kind;
        if (resources.isDictionary() && resources.getKey(kind).isDictionary()) {
            for (const auto& key : resources.getKey(kind).getKeys()) out += " " + key;
        }
        out += ";";
    }
    return out;
}

FileFacts read_back(const fs::path& path) {
    FileFacts out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    out.encrypted = pdf.isEncrypted(out.r, out.p);
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string data;
        Pl_String sink("contents", nullptr, data);
        page.pipeContents(&sink);
        QPDFObjectHandle o = page.getObjectHandle();
        out.pages.push_back(
            PageFacts{data, unparsed(o.getKey("/Rotate")), unparsed(o.getKey("/MediaBox")), unparsed(o.getKey("/CropBox")),
                      o.getKey("/Annots").isArray() ? static_cast<std::size_t>(o.getKey("/Annots").getArrayNItems()) : 0u,
                      resource_names(o)});
    }
    for (auto& field : QPDFAcroFormDocumentHelper(pdf).getFormFields())
        out.fields[field.getFullyQualifiedName()] = field.getValueAsString();
    QPDFPageLabelDocumentHelper labels(pdf);
    std::map<QPDFObjGen, int> page_index;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        page_index.emplace(page.getObjectHandle().getObjGen(), static_cast<int>(page_index.size()));
        out.labels.push_back(labels.hasPageLabels() ? unparsed(labels.getLabelForPage(out.labels.size())) : "");
    }
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (auto& link : page.getAnnotations("/Link")) {
            QPDFObjectHandle dest = link.getObjectHandle().getKey("/Dest");
            QPDFObjectHandle target = dest.isArray() ? dest.getArrayItem(0) : QPDFObjectHandle::newNull();
            auto at = target.isIndirect() ? page_index.find(target.getObjGen()) : page_index.end();
            out.link_targets.push_back(at == page_index.end() ? -1 : at->second);
        }
    }
    return out;
}

std::string page_text(const fs::path& path, int page) {
    auto [st, text] = sh("pdftotext -q -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + q(path) + " -");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f' || text.back() == ' ')) text.pop_back();
    return text;
}

class PdfFile : public ::testing::Test {
protected:
    TestApp t;
    fs::path dir = t.home() / "tender";

    void SetUp() override { fs::create_directories(dir); }

    fs::path put(const std::string& name, const std::string& bytes) {
        write_file(dir / name, bytes);
        return dir / name;
    }
    // A copy of `plain` encrypted by the qpdf program with these arguments
    // of --encrypt.
    fs::path encrypted(const fs::path& plain, const std::string& name, const std::string& how) {
        fs::path out = dir / name;
        auto [st, text] = sh("qpdf --allow-weak-crypto --encrypt " + how + " -- " + q(plain) + " " + q(out));
        EXPECT_EQ(st, 0) << text;
        return out;
    }
    json facts(const fs::path& p, bool count = true) {
        return t.ok("read_file_facts", {{"filePath", p.string()}, {"countPages", count}});
    }
    qs::test::CallResult cut(const fs::path& src, int s, int e, const fs::path& target) {
        return t.call("extract_pdf_pages",
                      {{"sourcePath", src.string()}, {"startPage", s}, {"endPage", e}, {"targetPath", target.string()}});
    }
    // The chapter and qpdf's own cut of the same range, page for page.
    void expect_like_qpdf(const fs::path& src, int s, int e, const fs::path& chapter) {
        fs::path ref = dir / "reference" / chapter.filename();
        fs::create_directories(ref.parent_path());
        auto [st,
              text] = sh("qpdf " + q(src) + " --pages . " + std::to_string(s) + "-" + std::to_string(e) + " -- " + q(ref));
        ASSERT_TRUE(st == 0 || st == 3) << text;
        FileFacts mine = read_back(chapter), theirs = read_back(ref);
        EXPECT_EQ(mine.pages.size(), static_cast<std::size_t>(e - s + 1));
        EXPECT_EQ(mine.pages, theirs.pages);
        EXPECT_EQ(mine.fields, theirs.fields);
        EXPECT_EQ(mine.labels, theirs.labels);
        EXPECT_EQ(mine.link_targets, theirs.link_targets);
        EXPECT_EQ(mine.encrypted, theirs.encrypted);
        EXPECT_EQ(mine.p, theirs.p);
        EXPECT_EQ(mine.r, theirs.r);
        auto [check, out] = sh("qpdf --check " + q(chapter));
        EXPECT_EQ(check, 0) << out;
    }

    // The sources chapters are cut from: a form, streams holding
    // "endstream", 1,000 pages, a damaged cross-reference table, the form
    // with an owner password (RC4, AES-256), a page tree of two levels.
    struct Sources {
        fs::path form, ends, many, damaged, rc4, aes, tree;
    };
    Sources make_sources() {
        Sources s;
        s.form = put("form.pdf", form_pdf());
        s.ends = put("ends.pdf", endstream_pdf());
        s.many = dir / "many.pdf";
        many_pages_pdf(s.many, 1000);
        std::string broken = form_pdf();
        broken.replace(broken.find("\nxref\n") + 1, 4, "xpof");
        s.damaged = put("damaged.pdf", broken);
        s.rc4 = encrypted(s.form, "owner-rc4.pdf", "'' owner 128 --use-aes=n --print=none");
        s.aes = encrypted(s.form, "owner-aes.pdf", "'' owner 256 --modify=none --extract=n");
        s.tree = put("tree.pdf", tree_pdf());
        return s;
    }
    struct ChapterCase {
        fs::path src;
        int start, end;
        std::string chapter;
    };
    static std::vector<ChapterCase> chapter_cases(const Sources& s) {
        return {
            {s.form, 2, 2, "form-2.pdf"},       {s.form, 2, 3, "form-2-3.pdf"}, {s.ends, 1, 2, "ends.pdf"},
            {s.ends, 1, 1, "ends-1.pdf"},       {s.many, 400, 600, "many.pdf"}, {s.damaged, 2, 3, "damaged.pdf"},
            {s.rc4, 2, 2, "-rc4 @chapter.pdf"}, {s.aes, 1, 3, "aes.pdf"},       {s.tree, 2, 3, "tree-2-3.pdf"},
            {s.tree, 4, 4, "tree-4.pdf"},
        };
    }
    static json chapter_arg(int start, int end, const fs::path& target) {
        return {{"startPage", start}, {"endPage", end}, {"targetPath", target.string()}};
    }
};

std::string md5sum(const fs::path& p) { return sh("md5sum < " + q(p)).second.substr(0, 32); }

TEST_F(PdfFile, FactsOfReadableFiles) {
    fs::path form = put("form.pdf", form_pdf());
    fs::path ends = put("ends.pdf", endstream_pdf());
    fs::path many = dir / "many.pdf";
    many_pages_pdf(many, 1000);
    // The cross-reference table points nowhere: qpdf rebuilds it from the objects.
    std::string broken = form_pdf();
    broken.replace(broken.find("\nxref\n") + 1, 4, "xpof");
    fs::path damaged = put("damaged.pdf", broken);
    fs::path rc4 = encrypted(form, "owner-rc4.pdf", "'' owner 128 --use-aes=n --print=none");
    fs::path aes = encrypted(many, "owner-aes.pdf", "'' owner 256 --modify=none");
    fs::path locked = encrypted(form, "user.pdf", "user owner 256");

    struct Case {
        fs::path path;
        int pages;
        bool encrypted, needs_password;
    } cases[] = {
        {form, 3, false, false}, {ends, 2, false, false},  {many, 1000, false, false}, {damaged, 3, false, false},
        {rc4, 3, true, false},   {aes, 1000, true, false}, {locked, 0, true, true},
    };
    for (const Case& c : cases) {
        json f = facts(c.path);
        EXPECT_EQ(f["file_size"], fs::file_size(c.path)) << c.path;
        EXPECT_EQ(f["md5"], md5sum(c.path)) << c.path;
        EXPECT_EQ(f["page_count"], c.pages) << c.path;
        EXPECT_EQ(f["encrypted"], c.encrypted) << c.path;
        EXPECT_EQ(f["needs_password"], c.needs_password) << c.path;
        json inspected = t.ok("inspect_pdf", {{"filePath", c.path.string()}});
        EXPECT_EQ(inspected,
                  (json{{"page_count", c.pages}, {"encrypted", c.encrypted}, {"needs_password", c.needs_password}}))
            << c.path;
    }
    // Without the count the file is only read: no PDF needed.
    fs::path text = put("notes.pdf", "just some notes, not a PDF\n");
    json plain = facts(text, false);
    EXPECT_EQ(plain["md5"], md5sum(text));
    EXPECT_EQ(plain["page_count"], 0);
    EXPECT_EQ(plain["file_size"], fs::file_size(text));

    // qpdf's warnings about the damage go to the log, not to standard error.
    auto run = qs::test::run_headless(
        t.home(),
        json{{"id", 1}, {"cmd", "read_file_facts"}, {"args", {{"filePath", damaged.string()}, {"countPages", true}}}}
                .dump() +
            "\n");
    EXPECT_NE(run.out.find("\"page_count\":3"), std::string::npos) << run.out;
    std::istringstream lines(run.err);
    int logged = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
        logged += line.find("[pdf_file][WARN]") != std::string::npos && line.find("damaged") != std::string::npos;
    }
    EXPECT_GT(logged, 0) << run.err;
}

TEST_F(PdfFile, RefusedFiles) {
    fs::path text = put("notes.pdf", "just some notes, not a PDF\n");
    fs::path empty = put("empty.pdf", "");
    fs::path ruined = put("ruined.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\nnothing of a PDF follows\n");
    struct Case {
        fs::path path;
        std::string text;
    } cases[] = {
        {text, "不是 PDF 文件"},
        {empty, "不是 PDF 文件"},
        {ruined, "PDF 文件已损坏，无法修复"},
        {dir / "gone.pdf",
         "无法打开文件: " + (dir / "gone.pdf").string() + ": 文件或文件夹不存在（No such file or directory, os error 2）"},
        {dir / ".." / "tender" / "notes.pdf", "路径无效: 不允许包含'..'"},
        {"/etc/hostname", "不能读取此文件: /etc/hostname（它不在主目录中，也不是在打开对话框中选择的）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.err("read_file_facts", {{"filePath", c.path.string()}, {"countPages", true}}), c.text) << c.path;
        EXPECT_EQ(t.err("inspect_pdf", {{"filePath", c.path.string()}}), c.text) << c.path;
        EXPECT_EQ(cut(c.path, 1, 1, dir / "out" / "chapter.pdf").err, c.text) << c.path;
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "chapter.pdf"));
}

TEST_F(PdfFile, ChaptersAsQpdfCutsThem) {
    const Sources sources = make_sources();
    const auto& [form, ends, many, damaged, rc4, aes, tree] = sources;
    fs::path out = dir / "out" / "电气";
    for (const ChapterCase& c : chapter_cases(sources)) {
        SCOPED_TRACE(c.chapter);
        auto r = cut(c.src, c.start, c.end, out / c.chapter);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_TRUE(r.value.is_null());
        expect_like_qpdf(c.src, c.start, c.end, out / c.chapter);
    }
    EXPECT_TRUE(temp_files(out).empty());

    // The field of page 2 keeps its value; the field of page 3 stays out of
    // a chapter without page 3, and the link of page 3 goes with its page.
    FileFacts page2 = read_back(out / "form-2.pdf");
    EXPECT_EQ(page2.fields, (std::map<std::string, std::string>{{"dish", "salad πʬ"}}));
    EXPECT_EQ(page2.pages.at(0).rotate, "90");
    EXPECT_EQ(page2.pages.at(0).crop_box, "[ 10 10 600 780 ]");
    FileFacts both = read_back(out / "form-2-3.pdf");
    EXPECT_EQ(both.fields, (std::map<std::string, std::string>{{"dish", "salad πʬ"}, {"drink", "tea"}}));
    EXPECT_EQ(both.pages.at(1).annots, 2u);

    // Streams holding "endstream" arrive whole.
    EXPECT_EQ(page_text(out / "ends.pdf", 1), "before endstream after");
    EXPECT_EQ(page_text(out / "ends.pdf", 2), "second endstream page");
    // A page keeps the resources it draws with, not all those it shared.
    EXPECT_EQ(read_back(out / "ends.pdf").pages.at(1).resources, "/Font /F2;/XObject /Im1;");
    EXPECT_EQ(read_back(out / "ends-1.pdf").pages.at(0).resources, "/Font /F1;/XObject;");
    EXPECT_EQ(page_text(out / "many.pdf", 1), "Page 400");
    EXPECT_EQ(page_text(out / "many.pdf", 201), "Page 600");
    // What the page tree hands down arrives on the pages.
    FileFacts branches = read_back(out / "tree-2-3.pdf");
    EXPECT_EQ(branches.pages.at(0).rotate, "90");
    EXPECT_EQ(branches.pages.at(1).rotate, "180");
    EXPECT_EQ(branches.pages.at(1).media_box, "[ 0 0 842 595 ]");
    EXPECT_EQ(branches.pages.at(0).resources, "/Font /F2;/XObject;");
    EXPECT_EQ(page_text(out / "tree-2-3.pdf", 1), "Tree page two");

    // An owner password only: the chapter keeps the source's protection and,
    // like the source, opens without a password.
    for (const auto& [src, chapter] : {std::pair{rc4, out / "-rc4 @chapter.pdf"}, std::pair{aes, out / "aes.pdf"}}) {
        FileFacts source = read_back(src), mine = read_back(chapter);
        EXPECT_TRUE(mine.encrypted) << chapter;
        EXPECT_EQ(mine.r, source.r) << chapter;
        EXPECT_EQ(mine.p, source.p) << chapter;
        EXPECT_EQ(sh("qpdf --requires-password " + q(chapter)).first, 3) << chapter;  // 3: encrypted, no password needed
    }
    EXPECT_EQ(read_back(rc4).r, 3);
    EXPECT_EQ(read_back(aes).r, 6);
    EXPECT_EQ(page_text(out / "aes.pdf", 1), page_text(form, 1));
    EXPECT_EQ(page_text(out / "aes.pdf", 2), page_text(form, 2));
}

// All chapters of a source in one call, each as qpdf cuts it on its own:
// the table's chapters of the source, then the whole file (holding the
// pages the earlier chapters left out, their links and fields), then the
// first chapter again.
TEST_F(PdfFile, ChaptersOfOneSourceAsQpdfCutsThem) {
    const Sources sources = make_sources();
    fs::path out = dir / "out" / "一次";
    std::vector<std::pair<fs::path, std::vector<ChapterCase>>> by_source;
    for (const ChapterCase& c : chapter_cases(sources)) {
        if (by_source.empty() || by_source.back().first != c.src) by_source.push_back({c.src, {}});
        by_source.back().second.push_back(c);
    }
    for (auto& [src, chapters] : by_source) {
        SCOPED_TRACE(src.filename().string());
        const int pages = t.ok("inspect_pdf", {{"filePath", src.string()}})["page_count"].get<int>();
        ChapterCase again = chapters.front();
        again.chapter = "again " + again.chapter;
        chapters.push_back({src, 1, pages, "all " + src.filename().string()});
        chapters.push_back(again);
        json args = json::array();
        for (const ChapterCase& c : chapters) args.push_back(chapter_arg(c.start, c.end, out / c.chapter));
        auto r = t.call("extract_pdf_chapters", {{"sourcePath", src.string()}, {"chapters", args}});
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_TRUE(r.value.is_null());
        for (const ChapterCase& c : chapters) {
            SCOPED_TRACE(c.chapter);
            expect_like_qpdf(c.src, c.start, c.end, out / c.chapter);
        }
    }
    EXPECT_TRUE(temp_files(out).empty());
    // The link of page 3 leads to page 1 where the chapter holds it.
    EXPECT_EQ(read_back(out / "form-2-3.pdf").link_targets, std::vector<int>{-1});
    EXPECT_EQ(read_back(out / "all form.pdf").link_targets, std::vector<int>{0});
    EXPECT_EQ(read_back(out / "all form.pdf").fields.size(), 2u);
    EXPECT_EQ(read_back(out / "again form-2.pdf").fields, (std::map<std::string, std::string>{{"dish", "salad πʬ"}}));
    EXPECT_EQ(page_text(out / "all many.pdf", 1000), "Page 1000");
}

// The worker pool runs several cuts and counts at once, each with qpdf
// objects of its own.
TEST_F(PdfFile, CutsAtTheSameTime) {
    fs::path many = dir / "many.pdf";
    many_pages_pdf(many, 1000);
    fs::path aes = encrypted(many, "owner-aes.pdf", "'' owner 256 --print=low");
    std::vector<std::future<qs::test::CallResult>> calls;
    for (int k = 0; k < 6; ++k) {
        fs::path src = k % 2 ? aes : many;
        calls.push_back(std::async(std::launch::async, [this, src, k] {
            return cut(src, 100 * k + 1, 100 * k + 150, dir / "out" / ("c" + std::to_string(k) + ".pdf"));
        }));
        calls.push_back(std::async(std::launch::async, [this, src] {
            return t.call("read_file_facts", {{"filePath", src.string()}, {"countPages", true}});
        }));
    }
    for (int k = 0; k < 12; ++k) {
        auto r = calls[k].get();
        ASSERT_TRUE(r.ok) << r.err;
        if (k % 2) EXPECT_EQ(r.value["page_count"], 1000);
    }
    for (int k = 0; k < 6; ++k) {
        fs::path chapter = dir / "out" / ("c" + std::to_string(k) + ".pdf");
        EXPECT_EQ(read_back(chapter).pages.size(), 150u);
        EXPECT_EQ(page_text(chapter, 1), "Page " + std::to_string(100 * k + 1));
        EXPECT_EQ(page_text(chapter, 150), "Page " + std::to_string(100 * k + 150));
    }
}

TEST_F(PdfFile, RefusedChaptersWriteNothing) {
    fs::path form = put("form.pdf", form_pdf());
    fs::path locked = encrypted(form, "user.pdf", "user owner 256");
    fs::path out = dir / "out";
    fs::create_directories(out);
    write_file(out / "old.pdf", "old content");

    struct Case {
        fs::path src;
        std::int64_t start, end;
        std::string text;
    };
    std::vector<Case> cases = {{locked, 1, 1, "文件已加密，无法提取章节页面: user.pdf"}};
    // The refused page ranges, shared with the page's test of its own check
    // before a cut (frontend/test/packageExport.test.ts).
    std::ifstream in(std::string(QS_SOURCE_DIR) + "/tests/data/chapter_refusals.json");
    const json table = json::parse(in);
    ASSERT_EQ(table["file"], "form.pdf");
    ASSERT_EQ(table["pages"], 3);
    for (const json& c : table["cases"]) cases.push_back({form, c[1], c[2], c[3]});
    for (const Case& c : cases) {
        // Several chapters in one call: the one before the refused one stays
        // written, the one after it is not cut.
        auto batch = t.call("extract_pdf_chapters",
                            {{"sourcePath", c.src.string()},
                             {"chapters", json::array({chapter_arg(1, 1, out / "before.pdf"),
                                                       chapter_arg(c.start, c.end, out / "电气" / "照明" / "new.pdf"),
                                                       chapter_arg(1, 1, out / "after.pdf")})}});
        EXPECT_EQ(batch.err, c.text);
        EXPECT_EQ(fs::exists(out / "before.pdf"), c.src != locked) << c.text;
        EXPECT_FALSE(fs::exists(out / "after.pdf")) << c.text;
        fs::remove(out / "before.pdf");
        EXPECT_EQ(cut(c.src, c.start, c.end, out / "old.pdf").err, c.text);
        EXPECT_EQ(cut(c.src, c.start, c.end, out / "new.pdf").err, c.text);
        EXPECT_EQ(cut(c.src, c.start, c.end, out / "电气" / "照明" / "new.pdf").err, c.text);
        EXPECT_FALSE(fs::exists(out / "电气")) << c.text;
    }
    EXPECT_EQ(t.err("extract_pdf_pages", {{"sourcePath", form.string()},
                                          {"startPage", 1},
                                          {"endPage", 1},
                                          {"targetPath", (dir / ".." / "x.pdf").string()}}),
              "路径无效: 不允许包含'..'");
    EXPECT_EQ(cut(form, 1, 1, out).err, "写入文件失败: " + out.string() + ": 这是一个文件夹（Is a directory, os error 21）");

    // A write that fails midway (as on a full disk) leaves the older file.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 600;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The chapter is written by a PDF helper, which takes the bound when it starts.
    qs::commands::set_pdf_helper_limits(qs::commands::pdf_helper_limits());
    auto r = cut(form, 1, 3, out / "old.pdf");
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    qs::commands::set_pdf_helper_limits(qs::commands::pdf_helper_limits());
    EXPECT_EQ(r.err, "写入文件失败: " + (out / "old.pdf").string() + ": 文件过大（File too large, os error 27）");

    EXPECT_EQ(read_file(out / "old.pdf"), "old content");
    EXPECT_FALSE(fs::exists(out / "new.pdf"));
    EXPECT_TRUE(temp_files(out).empty());
}

}  // namespace
