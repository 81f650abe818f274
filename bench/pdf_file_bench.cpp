// Benchmark of the PDF structure commands on three kinds of large file, each
// joined with `qpdf --empty --pages` from parts made here with qpdf's
// library: 160 pages of plain images (about 135 MiB), 160 pages whose
// annotations carry large hex strings (about 143 MiB), and 1,053 text pages.
//
//   read_file_facts (countPages) through the command table, against
//       `md5sum FILE` followed by `qpdf --show-npages FILE` (goal <= 1.5x);
//   extract_pdf_pages of three chapters (the file's thirds) in a row, and
//       extract_pdf_chapters of the same three in one call, each against
//       `qpdf FILE --pages . S-E -- OUT` of the same three ranges (goal <= 1.0x).
//
// The sides alternate (command, reference, command, …); each pair gives one
// ratio and the median ratio is printed, with the load before and after and
// the process's peak resident memory (the files are never read whole).
//
//   cmake --build build --target pdf_file_bench && build/pdf_file_bench [pairs]
//
// With --facts FILE [runs] it only times read_file_facts (countPages) of a
// copy of FILE in its home folder, after one call that starts the helper
// and brings the file into the page cache, one figure a line; FILE is made
// first (the 1,053 text pages) when it does not exist. bench/pdf_facts_builds.sh
// runs two builds of this program in turn that way.
#include "bench_app.hpp"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qs::json;
using qs::bench::Clock;
using qs::bench::median;
using qs::bench::ms_since;

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

// A memory figure of the process: "VmRSS:" (resident now) or "VmHWM:"
// (its peak since the last reset_peak_rss()).
double status_mib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
    }
    return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Wall time of one program run, its standard output sent to /dev/null;
// exit statuses other than `ok` (and qpdf's 3, "succeeded with warnings")
// end the benchmark.
double run_ms(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    double ms = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return ms;
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

std::string deflated(const std::string& data) {
    Pl_Buffer buffer("deflated");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    auto b = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

enum class Kind { Images, HexStrings, Text };

// One part of `pages` pages of the given kind.
void make_part(const fs::path& path, Kind kind, int pages, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"));
    // One deflated block of noise, the same bytes in every image.
    const std::string noise = kind == Kind::Images ? deflated(random_bytes(rng, 560 * 500 * 3)) : std::string();
    QPDFPageDocumentHelper doc(pdf);
    for (int k = 0; k < pages; ++k) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<</Type/Page/MediaBox[0 0 595 842]/Resources<<>>>>");
        QPDFObjectHandle resources = page.getKey("/Resources");
        resources.replaceKey("/Font", QPDFObjectHandle::parse("<<>>"));
        resources.getKey("/Font").replaceKey("/F1", font);
        std::string content = "BT /F1 10 Tf 40 800 Td (Part page " + std::to_string(k + 1) + ") Tj ET\n";
        if (kind == Kind::Images) {
            QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
            image.replaceDict(QPDFObjectHandle::parse(
                "<</Type/XObject/Subtype/Image/Width 560/Height 500/ColorSpace/DeviceRGB/BitsPerComponent 8>>"));
            image.replaceStreamData(noise, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
            resources.replaceKey("/XObject", QPDFObjectHandle::parse("<<>>"));
            resources.getKey("/XObject").replaceKey("/Im1", image);
            content += "q 515 0 0 460 40 300 cm /Im1 Do Q\n";
        } else if (kind == Kind::HexStrings) {
            QPDFObjectHandle note = QPDFObjectHandle::parse("<</Type/Annot/Subtype/Text/Rect[40 40 60 60]/Contents(note)>>");
            note.replaceKey("/QSPrivateData", QPDFObjectHandle::newString(random_bytes(rng, 468 * 1024)));
            page.replaceKey("/Annots", QPDFObjectHandle::newArray({pdf.makeIndirectObject(note)}));
        } else {
            // Words of random letters, so that the text compresses as a real
            // page's does rather than to nothing.
            content += "BT /F1 9 Tf 40 780 Td 11 TL\n";
            for (int line = 0; line < 70; ++line) {
                content += "(";
                for (int w = 0; w < 50; ++w) {
                    std::size_t len = 2 + rng() % 8;
                    for (std::size_t c = 0; c < len; ++c) content += static_cast<char>('a' + rng() % 26);
                    content += ' ';
                }
                content += ") '\n";
            }
            content += "ET\n";
        }
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        doc.addPage(pdf.makeIndirectObject(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// The file of one kind, joined from `parts` parts with qpdf.
fs::path make_file(const fs::path& dir, const std::string& name, Kind kind, int parts, int pages_each) {
    std::vector<std::string> args = {"qpdf", "--empty", "--pages"};
    for (int i = 0; i < parts; ++i) {
        fs::path part = dir / ("part-" + name + "-" + std::to_string(i) + ".pdf");
        make_part(part, kind, pages_each, 1000 * static_cast<std::uint64_t>(kind) + i);
        args.push_back(part.string());
    }
    fs::path out = dir / (name + ".pdf");
    args.push_back("--");
    args.push_back(out.string());
    run_ms(args);
    for (int i = 0; i < parts; ++i) fs::remove(dir / ("part-" + name + "-" + std::to_string(i) + ".pdf"));
    return out;
}

struct Row {
    std::string label;
    double command, reference, ratio;
};

void print_row(const Row& r) {
    std::printf("%-46s %9.0fms %9.0fms %7.2fx\n", r.label.c_str(), r.command, r.reference, r.ratio);
}

}  // namespace

// The --facts mode: each timed call of read_file_facts on FILE, in ms.
int facts_only(qs::bench::BenchApp& bench, const fs::path& file, int runs) {
    const fs::path dir = fs::path(std::getenv("HOME")) / "tender";
    fs::create_directories(dir);
    if (!fs::exists(file)) fs::copy_file(make_file(dir, "text", Kind::Text, 3, 351), file);
    const fs::path copy = dir / file.filename();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    const json args = {{"filePath", copy.string()}, {"countPages", true}};
    bench.call("read_file_facts", args);
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        bench.call("read_file_facts", args);
        std::printf("read_file_facts %.2f ms\n", ms_since(start));
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--facts") {
        qs::bench::BenchApp bench;
        return facts_only(bench, argv[2], argc > 3 ? std::max(0, std::atoi(argv[3])) : 1);
    }
    int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    qs::bench::BenchApp bench;
    const fs::path dir = fs::path(std::getenv("HOME")) / "tender";
    fs::create_directories(dir / "out");

    auto started = Clock::now();
    struct File {
        std::string label;
        fs::path path;
        int pages;
    };
    std::vector<File> files = {
        {"160 pages of images", make_file(dir, "images", Kind::Images, 4, 40), 160},
        {"160 pages with large hex strings", make_file(dir, "hex", Kind::HexStrings, 4, 40), 160},
        {"1,053 text pages", make_file(dir, "text", Kind::Text, 3, 351), 1053},
    };
    std::printf("fixtures (%.0f ms):\n", ms_since(started));
    for (const auto& f : files) {
        json facts = json::parse(bench.call("read_file_facts", {{"filePath", f.path.string()}, {"countPages", true}}).body);
        if (facts["page_count"] != f.pages) {
            std::fprintf(stderr, "%s: %s pages\n", f.label.c_str(), facts["page_count"].dump().c_str());
            return 1;
        }
        std::printf("  %-36s %7.1f MiB, %d pages\n", f.label.c_str(), fs::file_size(f.path) / 1048576.0, f.pages);
    }

    std::printf("resident memory before the runs: %.0f MiB\n", status_mib("VmRSS:"));
    std::printf("load before: %s\n", loadavg().c_str());
    reset_peak_rss();
    std::printf("\n%-46s %11s %11s %8s\n", "", "command", "reference", "ratio");
    std::printf("read_file_facts vs md5sum + qpdf --show-npages\n");
    for (const auto& f : files) {
        std::vector<double> a, b, ratios;
        for (int i = 0; i < pairs; ++i) {
            auto start = Clock::now();
            bench.call("read_file_facts", {{"filePath", f.path.string()}, {"countPages", true}});
            a.push_back(ms_since(start));
            b.push_back(run_ms({"md5sum", f.path.string()}) + run_ms({"qpdf", "--show-npages", f.path.string()}));
            ratios.push_back(a.back() / b.back());
        }
        print_row({"  " + f.label, median(a), median(b), median(ratios)});
    }
    std::printf("peak resident memory during the reads: %.0f MiB\n", status_mib("VmHWM:"));
    reset_peak_rss();

    // The three chapters cut by `cut` (one call per chapter or one for all),
    // against qpdf run once per chapter.
    auto cut_rows = [&](const char* title, const std::function<void(const File&, const int(*)[2])>& cut) {
        std::printf("%s\n", title);
        for (const auto& f : files) {
            const int third = f.pages / 3;
            const int ranges[3][2] = {{1, third}, {third + 1, 2 * third}, {2 * third + 1, f.pages}};
            std::vector<double> a, b, ratios;
            for (int i = 0; i < pairs; ++i) {
                auto start = Clock::now();
                cut(f, ranges);
                a.push_back(ms_since(start));
                double ref = 0;
                for (int c = 0; c < 3; ++c) {
                    ref += run_ms({"qpdf", f.path.string(), "--pages", ".",
                                   std::to_string(ranges[c][0]) + "-" + std::to_string(ranges[c][1]), "--",
                                   (dir / "out" / ("qpdf-" + std::to_string(c) + ".pdf")).string()});
                }
                b.push_back(ref);
                ratios.push_back(a.back() / b.back());
            }
            print_row({"  " + f.label, median(a), median(b), median(ratios)});
        }
    };
    auto target = [&](int c) { return (dir / "out" / ("mine-" + std::to_string(c) + ".pdf")).string(); };
    cut_rows("extract_pdf_pages x3 vs qpdf --pages x3", [&](const File& f, const int(*ranges)[2]) {
        for (int c = 0; c < 3; ++c) {
            bench.call("extract_pdf_pages", {{"sourcePath", f.path.string()},
                                             {"startPage", ranges[c][0]},
                                             {"endPage", ranges[c][1]},
                                             {"targetPath", target(c)}});
        }
    });
    cut_rows("extract_pdf_chapters (3 in one call) vs qpdf --pages x3", [&](const File& f, const int(*ranges)[2]) {
        json chapters = json::array();
        for (int c = 0; c < 3; ++c)
            chapters.push_back({{"startPage", ranges[c][0]}, {"endPage", ranges[c][1]}, {"targetPath", target(c)}});
        bench.call("extract_pdf_chapters", {{"sourcePath", f.path.string()}, {"chapters", chapters}});
    });
    std::printf("peak resident memory during the cuts: %.0f MiB\n", status_mib("VmHWM:"));
    std::printf("\ngoals: read_file_facts <= 1.5x; extract_pdf_pages, extract_pdf_chapters <= 1.0x\n");
    std::printf("load after: %s\n", loadavg().c_str());
    return 0;
}
