// The PDF structure commands on hostile files made here by hand: page trees
// nested 30,000 and 100,000 levels deep, a page tree that contains itself,
// page trees declaring more pages than they hold, an object stream of
// 1,000,000 objects and a 2 GB sparse file that is only a PDF header. Each
// command answers a real count or a refusal; the work runs in the helper
// processes, which may crash, overrun or run out of memory without taking
// this process with them.
#include "commands/pdf_helper.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::json;
using qs::commands::pdf_helper_limits;
using qs::commands::pdf_helper_pids;
using qs::commands::PdfHelperLimits;
using qs::commands::set_pdf_helper_limits;
using qs::test::hand_pdf;
using qs::test::TestApp;
using qs::test::write_file;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDamaged = "PDF 文件已损坏，无法修复";

std::string page(int parent, const std::string& extra = "") {
    return "<</Type/Page/Parent " + std::to_string(parent) + " 0 R/MediaBox[0 0 200 200]" + extra + ">>";
}

// One page below `levels` nodes, each the only kid of the one above.
std::string deep_tree(int levels) {
    std::vector<std::string> objects{"<</Type/Catalog/Pages 2 0 R>>"};
    for (int i = 0; i < levels; ++i) {
        const int num = 2 + i;
        objects.push_back("<</Type/Pages" + (i ? "/Parent " + std::to_string(num - 1) + " 0 R" : std::string()) + "/Kids[" +
                          std::to_string(num + 1) + " 0 R]/Count 1>>");
    }
    objects.push_back(page(1 + levels));
    return hand_pdf(objects);
}

// `pages` pages below a root that declares `declared`.
std::string declaring(int pages, const std::string& declared) {
    std::string kids;
    for (int k = 0; k < pages; ++k) kids += std::to_string(3 + k) + " 0 R ";
    std::vector<std::string> objects{"<</Type/Catalog/Pages 2 0 R>>",
                                     "<</Type/Pages/Kids[" + kids + "]/Count " + declared + ">>"};
    for (int k = 0; k < pages; ++k) objects.push_back(page(2));
    return hand_pdf(objects);
}

// A root of two kids: a page, then `second` (object 4), with two more pages
// (objects 5 and 6) below object 4 for a `second` that is a node.
std::string flat_but(const std::string& second) {
    return hand_pdf(
        {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>", page(2), second, page(4), page(4)});
}

// `bytes` with the first `from` written as `to`.
std::string renumbered(std::string bytes, const std::string& from, const std::string& to) {
    bytes.replace(bytes.find(from), from.size(), to);
    return bytes;
}

// The root's second kid is a node whose kid is the root again.
std::string looping_tree() {
    return hand_pdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>", page(2),
                     "<</Type/Pages/Parent 2 0 R/Kids[2 0 R]/Count 1>>"});
}

// One page that refers to an object kept in an object stream of `n`
// objects, found through a cross-reference stream: cutting the page makes
// qpdf read the whole stream.
std::string object_stream_pdf(int n) {
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    auto add = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<</Type/Catalog/Pages 2 0 R>>");
    add("<</Type/Pages/Kids[3 0 R]/Count 1>>");
    add(page(2, "/Extra 5 0 R"));
    std::string header, data;
    header.reserve(static_cast<std::size_t>(n) * 16);
    for (int i = 0; i < n; ++i) {
        header += std::to_string(5 + i) + ' ' + std::to_string(data.size()) + ' ';
        data += "7 ";
    }
    add("<</Type/ObjStm/N " + std::to_string(n) + "/First " + std::to_string(header.size()) + "/Length " +
        std::to_string(header.size() + data.size()) + ">>stream\n" + header + data + "\nendstream");
    // The cross-reference stream: type, field 2 (offset or stream), field 3
    // (generation or index), 1 + 4 + 4 bytes each.
    const int size = 5 + n + 1;
    std::string entries;
    entries.reserve(static_cast<std::size_t>(size) * 9);
    auto entry = [&](int type, std::uint32_t a, std::uint32_t b) {
        entries += static_cast<char>(type);
        for (int s = 24; s >= 0; s -= 8) entries += static_cast<char>((a >> s) & 0xff);
        for (int s = 24; s >= 0; s -= 8) entries += static_cast<char>((b >> s) & 0xff);
    };
    entry(0, 0, 0xffff);
    for (std::size_t off : offsets) entry(1, static_cast<std::uint32_t>(off), 0);
    for (int i = 0; i < n; ++i) entry(2, 4, static_cast<std::uint32_t>(i));
    const std::size_t xref = out.size();
    entry(1, static_cast<std::uint32_t>(xref), 0);
    out += std::to_string(size - 1) + " 0 obj\n<</Type/XRef/Size " + std::to_string(size) + "/W[1 4 4]/Root 1 0 R/Length " +
           std::to_string(entries.size()) + ">>stream\n" + entries + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A file of `size` bytes that holds a PDF header and nothing else; its
// blocks are not written.
void sparse_pdf(const fs::path& p, std::int64_t size) {
    write_file(p, "%PDF-1.7\n");
    fs::resize_file(p, static_cast<std::uintmax_t>(size));
}

std::size_t pages_of(const fs::path& p) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(p.c_str());
    return pdf.getAllPages().size();
}

// The largest peak resident memory of the helpers running (MiB).
double helpers_peak_mib() {
    double peak = 0;
    for (pid_t pid : pdf_helper_pids()) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atof(line.c_str() + 6) / 1024);
    }
    return peak;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The helpers' limits for one test, put back after it.
struct Limits {
    PdfHelperLimits saved = pdf_helper_limits();
    explicit Limits(PdfHelperLimits l) { set_pdf_helper_limits(l); }
    ~Limits() { set_pdf_helper_limits(saved); }
};

class HostilePdf : public ::testing::Test {
protected:
    TestApp t;
    fs::path dir = t.home() / "tender";
    void SetUp() override { fs::create_directories(dir); }

    fs::path put(const std::string& name, const std::string& bytes) {
        write_file(dir / name, bytes);
        return dir / name;
    }
    qs::test::CallResult facts(const fs::path& p) {
        return t.call("read_file_facts", {{"filePath", p.string()}, {"countPages", true}});
    }
    qs::test::CallResult inspect(const fs::path& p) { return t.call("inspect_pdf", {{"filePath", p.string()}}); }
    qs::test::CallResult cut(const fs::path& src, int s, int e, const fs::path& target) {
        return t.call("extract_pdf_pages",
                      {{"sourcePath", src.string()}, {"startPage", s}, {"endPage", e}, {"targetPath", target.string()}});
    }
};

TEST_F(HostilePdf, PageCountsAsTheCutWalksThePages) {
    struct Case {
        std::string name, bytes;
        int pages;  // 0: refused as damaged
    } cases[] = {
        {"deep-30000.pdf", deep_tree(30'000), 1},
        {"deep-100000.pdf", deep_tree(100'000), 1},
        {"loop.pdf", looping_tree(), 0},
        {"count-max.pdf", declaring(1, "9223372036854775807"), 1},
        {"count-5-of-3.pdf", declaring(3, "5"), 3},
        {"count-0-of-2.pdf", declaring(2, "0"), 2},
        {"objects-1000000.pdf", object_stream_pdf(1'000'000), 1},
        // Flat trees counted without the flattening: a page listed twice is
        // cut twice, a kid that is no page is not cut.
        {"listed-twice.pdf",
         hand_pdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 3 0 R 4 0 R]/Count 3>>", page(2), page(2)}),
         3},
        {"kid-no-page.pdf",
         hand_pdf(
             {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 5 0 R 4 0 R]/Count 3>>", page(2), page(2), "42"}),
         2},
        // Kids that read as pages only to a careless look at their bytes:
        // a node whose /Kids is written with an escape or stands between
        // strings with escaped parentheses, a page written as a stream, a value
        // qpdf cannot hold as a number, an object found where the
        // cross-reference table says another one is.
        {"kids-escaped.pdf", flat_but("<</Type/Pages/Parent 2 0 R/K#69ds[5 0 R 6 0 R]/Count 2>>"), 3},
        {"kids-between-strings.pdf", flat_but("<</Type/Pages/Parent 2 0 R/T(a\\(b)/Kids[5 0 R 6 0 R]/Count 2/U(c\\))>>"), 3},
        {"page-stream.pdf", flat_but("<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Length 2>>stream\nxx\nendstream"), 1},
        {"number-overflow.pdf", flat_but(page(2, "/Rotate 0/Big 99999999999999999999")), 1},
        {"object-elsewhere.pdf", renumbered(flat_but(page(2)), "4 0 obj", "9 0 obj"), 1},
    };
    // The helpers' own time bound is not what this test is about: on a
    // loaded machine, and much more under the sanitizers, the deepest trees
    // come near it.
    PdfHelperLimits roomy = pdf_helper_limits();
    roomy.base_seconds = 300;
    Limits limits(roomy);
#ifdef __SANITIZE_ADDRESS__
    const double bound = 240;
#else
    const double bound = 60;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = put(c.name, c.bytes);
        const fs::path chapter = dir / "out" / c.name;
        const auto t0 = Clock::now();
        auto f = facts(src), i = inspect(src);
        auto whole = cut(src, 1, std::max(c.pages, 1), chapter);
        const double took = seconds_since(t0);
        if (c.pages == 0) {
            EXPECT_EQ(f.err, kDamaged);
            EXPECT_EQ(i.err, kDamaged);
            EXPECT_EQ(whole.err, kDamaged);
            EXPECT_FALSE(fs::exists(chapter));
        } else {
            ASSERT_TRUE(f.ok) << f.err;
            EXPECT_EQ(f.value["page_count"], c.pages);
            ASSERT_TRUE(i.ok) << i.err;
            EXPECT_EQ(i.value["page_count"], c.pages);
            ASSERT_TRUE(whole.ok) << whole.err;
            EXPECT_EQ(pages_of(chapter), static_cast<std::size_t>(c.pages));
            // A chapter past the pages the tree holds is refused before anything is cut.
            EXPECT_EQ(cut(src, 1, c.pages + 1, dir / "out" / "past.pdf").err, "章节页码超出文件页数: " + c.name + " p1-" +
                                                                                  std::to_string(c.pages + 1) + "（共 " +
                                                                                  std::to_string(c.pages) + " 页）");
        }
        EXPECT_LT(took, bound) << "three commands";
        std::printf("[ figures  ] %s: %.2f s for the three commands, helper peak %.0f MiB\n", c.name.c_str(), took,
                    helpers_peak_mib());
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "past.pdf"));
}

TEST_F(HostilePdf, AHelperPastItsTimeBoundIsKilledAndTheFileRefused) {
    // qpdf's repair would scan the 2 GB for about a minute.
    Limits limits({pdf_helper_limits().memory_mib, 3, 0, 3});
    const fs::path sparse = dir / "sparse.pdf";
    sparse_pdf(sparse, std::int64_t{2} << 30);
    const fs::path good = put("good.pdf", declaring(2, "2"));

    // The other jobs carry on meanwhile, in helpers of their own.
    auto slow = std::async(std::launch::async, [&] { return inspect(sparse); });
    const auto t0 = Clock::now();
    auto answered = inspect(good);
    const double good_took = seconds_since(t0);
    ASSERT_TRUE(answered.ok) << answered.err;
    EXPECT_EQ(answered.value["page_count"], 2);
    EXPECT_LT(good_took, 3);
    EXPECT_EQ(slow.get().err, kDamaged);
    const double inspect_took = seconds_since(t0);
    EXPECT_GE(inspect_took, 2.9);
    EXPECT_LT(inspect_took, 15);

    auto t1 = Clock::now();
    EXPECT_EQ(facts(sparse).err, kDamaged);
    EXPECT_EQ(cut(sparse, 1, 1, dir / "out" / "sparse.pdf").err, "提取章节页面失败: sparse.pdf: PDF 文件已损坏，无法修复");
    const double both_took = seconds_since(t1);
    EXPECT_LT(both_took, 30);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(facts(good).value["page_count"], 2);
    std::printf("[ figures  ] sparse 2 GiB: inspect refused after %.2f s, facts and cut after %.2f s\n", inspect_took,
                both_took);
}

// The processor time a process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

TEST_F(HostilePdf, AHelperThatEndsMidJobIsReplaced) {
    Limits limits({pdf_helper_limits().memory_mib, 60, 0, 3});
    const fs::path sparse = dir / "sparse.pdf";
    sparse_pdf(sparse, std::int64_t{2} << 30);
    const fs::path good = put("good.pdf", declaring(3, "3"));
    ASSERT_TRUE(inspect(good).ok);
    const auto before = pdf_helper_pids();
    ASSERT_EQ(before.size(), 1u);
    const long idle_ticks = cpu_ticks(before[0]);
    auto slow = std::async(std::launch::async, [&] { return inspect(sparse); });
    // The idle helper takes the sparse file: it is killed once it works on it.
    const auto t0 = Clock::now();
    while (cpu_ticks(before[0]) < idle_ticks + 20 && seconds_since(t0) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(before[0], SIGKILL);
    EXPECT_EQ(slow.get().err, kDamaged);
    EXPECT_LT(seconds_since(t0), 30);
    auto again = inspect(good);
    ASSERT_TRUE(again.ok) << again.err;
    EXPECT_EQ(again.value["page_count"], 3);
    const auto after = pdf_helper_pids();
    EXPECT_EQ(std::find(after.begin(), after.end(), before[0]), after.end()) << "the killed helper still listed";
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(HostilePdf, AHelperOutOfMemoryRefusesTheFile) {
    const fs::path many = put("objects.pdf", object_stream_pdf(1'000'000));
    const fs::path good = put("good.pdf", declaring(2, "2"));
    {
        // Enough for qpdf and a small file, not for a million parsed objects.
        Limits limits({400, 30, 0, 3});
        EXPECT_EQ(facts(many).value["page_count"], 1);
        auto refused = cut(many, 1, 1, dir / "out" / "objects.pdf");
        EXPECT_EQ(refused.err, "提取章节页面失败: objects.pdf: PDF 文件已损坏，无法修复");
        EXPECT_FALSE(fs::exists(dir / "out" / "objects.pdf"));
        ASSERT_TRUE(cut(good, 1, 2, dir / "out" / "good.pdf").ok);
        EXPECT_EQ(pages_of(dir / "out" / "good.pdf"), 2u);
    }
    // With the usual bound the same cut goes through.
    ASSERT_TRUE(cut(many, 1, 1, dir / "out" / "objects.pdf").ok);
}
#endif

}  // namespace
