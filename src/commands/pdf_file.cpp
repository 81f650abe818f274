// The PDF structure work on the user's source files: the facts of a file
// taken at import (size, MD5 digest, page count), the check of a source
// before an export, and the cut of a chapter's pages into a file of their
// own. qpdf does the work in a helper process (commands/pdf_helper.hpp), so
// a file that crashes it or runs it out of time or memory is refused by
// itself and the app carries on. Source files are opened here within the
// file-system scope of the native reads and handed to the helper as the
// descriptor that was checked, as is each chapter's temporary file; no path
// the user chose ever reaches qpdf as a name, so nothing in a file name can
// act as one of its options.
#include "commands/commands.hpp"
#include "commands/fs_paths.hpp"
#include "commands/pdf_helper.hpp"

#include "shell/fs_scope.hpp"
#include "shell/path_text.hpp"
#include "shell/log.hpp"
#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qs::commands {

namespace {

constexpr std::string_view kLogTarget = "pdf_file";
constexpr const char* kNotPdf = "不是 PDF 文件";
constexpr const char* kDamaged = "PDF 文件已损坏，无法修复";

struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a source file as the native reads do (below the home folder, a
// regular file), or fails with their text.
int open_source(AppHandle& app, const std::string& path) {
    std::string refused;
    int fd = shell::open_in_scope(app.dirs.home.string(), path, refused);
    if (fd < 0) fail(refused);
    return fd;
}

// The name a message shows for a file: its path's last component.
std::string shown_name(const std::string& path) { return paths::shown_path(fsx::last_name(path).value_or(path)); }

// What the helper tells of a file without a password.
struct Structure {
    enum class State { Read, NeedsPassword, NotPdf, Damaged } state = State::Damaged;
    std::int64_t page_count = 0;
    bool encrypted = false;
};

std::int64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The pages of the file on `fd` counted by the helper as a cut walks them
// (never a count the file merely declares). Never throws for the file's
// sake: a helper that crashes or overruns on it makes the file damaged.
Structure read_structure(PdfHelper& helper, int fd, const std::string& about) {
    Structure out;
    HelperReply r = helper.call(json{{"op", "count"}, {"about", about}}, {fd}, file_size(fd));
    if (r.outcome != HelperOutcome::Answered) return out;
    const std::string state = r.value.value("state", "");
    out.encrypted = r.value.value("encrypted", false);
    out.page_count = r.value.value("pages", std::int64_t{0});
    if (state == "read") out.state = Structure::State::Read;
    if (state == "password") out.state = Structure::State::NeedsPassword;
    if (state == "notpdf") out.state = Structure::State::NotPdf;
    return out;
}

// The structure of a file qpdf can read, or the failure with the reason
// alone (the page adds what was being done and the file's name).
Structure readable_structure(PdfHelper& helper, int fd, const std::string& about) {
    Structure s = read_structure(helper, fd, about);
    if (s.state == Structure::State::NotPdf) fail(kNotPdf);
    if (s.state == Structure::State::Damaged) fail(kDamaged);
    return s;
}

struct Digest {
    std::int64_t size = 0;
    std::string md5;
};

// The MD5 digest of the whole file, read from its start in large pieces.
Digest digest_file(int fd, const std::string& path) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr)) fail("计算MD5失败");
    std::vector<unsigned char> piece(std::size_t{1} << 20);
    Digest out;
    for (;;) {
        ssize_t n = ::pread(fd, piece.data(), piece.size(), out.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("读取文件失败: " + path + ": " + os_error_text(errno));
        if (n == 0) break;
        if (!EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n))) fail("计算MD5失败");
        out.size += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), md, &len)) fail("计算MD5失败");
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        out.md5 += digits[md[i] >> 4];
        out.md5 += digits[md[i] & 15];
    }
    return out;
}

std::string pages_past_end_text(const std::string& name, std::int64_t start, std::int64_t end, std::int64_t count) {
    return "章节页码超出文件页数: " + name + " p" + std::to_string(start) + "-" + std::to_string(end) + "（共 " +
           std::to_string(count) + " 页）";
}

std::string encrypted_text(const std::string& name) { return "文件已加密，无法提取章节页面: " + name; }

ojson structure_reply(const Structure& s) {
    ojson out = ojson::object();
    out["page_count"] = s.page_count;
    out["encrypted"] = s.encrypted;
    out["needs_password"] = s.state == Structure::State::NeedsPassword;
    return out;
}

}  // namespace

ojson read_file_facts(AppHandle& app, Args& args) {
    auto file_path = args.text("filePath");
    bool count_pages = args.boolean("countPages");
    file_path = os_path(file_path);
    FdGuard fd{open_source(app, file_path)};

    // The pages are counted while the digest reads the file: the helper
    // reads little of it (the cross-reference data and the page tree),
    // mostly what the digest's pass brings into the page cache anyway.
    std::optional<std::future<Structure>> structure;
    if (count_pages) {
        const int source = fd.fd;
        std::string about = file_path;
        structure.emplace(std::async(std::launch::async, [source, about] {
            PdfHelper helper;
            return read_structure(helper, source, about);
        }));
    }
    Digest d;
    try {
        d = digest_file(fd.fd, file_path);
    } catch (...) {
        if (structure) structure->wait();
        throw;
    }
    Structure s;
    if (structure) {
        s = structure->get();
        if (s.state == Structure::State::NotPdf) fail(kNotPdf);
        if (s.state == Structure::State::Damaged) fail(kDamaged);
    }
    ojson out = ojson::object();
    out["file_size"] = d.size;
    out["md5"] = d.md5;
    out["page_count"] = s.page_count;
    out["encrypted"] = s.encrypted;
    out["needs_password"] = s.state == Structure::State::NeedsPassword;
    return out;
}

ojson inspect_pdf(AppHandle& app, Args& args) {
    auto file_path = os_path(args.text("filePath"));
    FdGuard fd{open_source(app, file_path)};
    PdfHelper helper;
    return structure_reply(readable_structure(helper, fd.fd, file_path));
}

namespace {

// The folders of `dir` that do not exist yet, the deepest first.
std::vector<std::string> missing_folders(const std::string& dir) {
    std::vector<std::string> out;
    std::optional<std::string> cur = dir;
    while (cur && !cur->empty() && !fsx::path_exists(*cur)) {
        out.push_back(*cur);
        auto up = fsx::parent_part(*cur);
        if (up == cur) break;
        cur = std::move(up);
    }
    return out;
}

// What qpdf's failure means, in the user's words; qpdf's own English goes
// to the log where the job fails.
std::string cut_failure_text(const std::string& qpdf_text) {
    std::string t = qpdf_text;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&t](const char* w) { return t.find(w) != std::string::npos; };
    if (has("password")) return "文件需要密码";
    if (has("/count") || has("pages tree") || has("page tree") || has("/kids")) return "页面树结构有误（详情见日志）";
    if (has("xref") || has("trailer") || has("startxref")) return "交叉引用表已损坏（详情见日志）";
    if (has("pdf header") || has("not a pdf")) return "不是 PDF 文件";
    if (has("stream") || has("decod") || has("inflate")) return "数据流已损坏（详情见日志）";
    return "PDF 结构无法处理（详情见日志）";
}

// Why the pages of a source could not be cut, told from the file itself:
// its real page count, whether it needs a password, whether it is a PDF.
[[noreturn]] void refuse_cut(PdfHelper& helper, int fd, const std::string& path, const std::string& name, std::int64_t start,
                             std::int64_t end, const std::string& job_failure) {
    Structure s = readable_structure(helper, fd, path);
    if (s.state == Structure::State::NeedsPassword) fail(encrypted_text(name));
    // A start below 1 or a descending range (which qpdf would read as the
    // pages in reverse order) is no chapter's, whatever the file holds.
    if (!is_page_range(start, end)) fail("章节页码无效: " + name + " p" + std::to_string(start) + "-" + std::to_string(end));
    if (end > s.page_count) fail(pages_past_end_text(name, start, end, s.page_count));
    fail("提取章节页面失败: " + name + (job_failure.empty() ? "" : ": " + cut_failure_text(job_failure)));
}

// A source on which the helper crashed, ran out of memory or time.
[[noreturn]] void refuse_lost(const std::string& name) { fail("提取章节页面失败: " + name + ": " + kDamaged); }

struct ChapterCut {
    std::int64_t start = 0, end = 0;
    std::string target;
};

// Cuts the chapters of one source in their order, each written whole before
// it replaces its target. The helper reads the source once and cuts each
// chapter from it; should qpdf fail on it in this way, each chapter left is
// cut by a job of its own, which gives the file qpdf's own cut or its
// refusal. The first failure ends the command; the chapters written before
// it stay.
void cut_chapters(AppHandle& app, const std::string& source_path, const std::vector<ChapterCut>& chapters) {
    const std::string name = shown_name(source_path);
    FdGuard source{open_source(app, source_path)};
    const std::int64_t size = file_size(source.fd);
    PdfHelper helper;
    bool opened = false, cutter = false;
    std::int64_t pages = 0;
    for (const ChapterCut& c : chapters) {
        if (!is_page_range(c.start, c.end)) refuse_cut(helper, source.fd, source_path, name, c.start, c.end, "");
        if (!opened) {
            opened = true;
            HelperReply r = helper.call(json{{"op", "open"}, {"about", source_path}}, {source.fd}, size);
            if (r.outcome != HelperOutcome::Answered) refuse_lost(name);
            cutter = r.value.value("opened", false);
            pages = r.value.value("pages", std::int64_t{0});
            if (!cutter) log::warn(kLogTarget, source_path + ": its chapters are cut one job each");
        }
        if (cutter && c.end > pages) refuse_cut(helper, source.fd, source_path, name, c.start, c.end, "");

        // What a refused cut made (the temporary file, the folders made for
        // it) goes again.
        auto parent = fsx::parent_part(c.target);
        if (!parent) fail("无法确定父目录");
        const std::vector<std::string> made = missing_folders(*parent);
        if (int e = fsx::make_dirs(*parent)) fail(fsx::path_failure("创建目录失败: {}", *parent, e));
        std::string failure;
        bool lost = false;
        {
            fsx::ReplacementFile out;
            if (int e = out.open(c.target)) fail(fsx::write_failure("写入文件失败: {}", c.target, e, out.temp_refused()));
            // The helper's answer to one cut: done, failed with qpdf's text,
            // or the helper lost on it.
            auto answered = [&](const HelperReply& r) {
                if (r.outcome != HelperOutcome::Answered) {
                    lost = true;
                    return false;
                }
                const std::string result = r.value.value("result", "");
                if (result == "write_error")
                    fail(fsx::path_failure("写入文件失败: {}", c.target, r.value.value("errno", EIO)));
                if (result == "ok") return true;
                failure = fsx::utf8_lossy(r.value.value("text", std::string("qpdf")));
                return false;
            };
            bool done = false;
            if (cutter) {
                done = answered(helper.call(json{{"op", "cut"}, {"about", source_path}, {"start", c.start}, {"end", c.end}},
                                            {out.fd()}, size));
                if (!done && !lost) {
                    log::warn(kLogTarget,
                              source_path + ": cutting from the file read once failed; its chapters are cut one job each");
                    cutter = false;
                    failure.clear();
                    // The job writes the chapter from the start again.
                    if (::lseek(out.fd(), 0, SEEK_SET) < 0 || ::ftruncate(out.fd(), 0) < 0)
                        fail(fsx::path_failure("写入文件失败: {}", c.target, errno));
                }
            }
            if (!done && !lost && !cutter) {
                done = answered(helper.call(json{{"op", "job"}, {"about", source_path}, {"start", c.start}, {"end", c.end}},
                                            {source.fd, out.fd()}, size));
            }
            if (done) {
                if (int e = out.commit()) fail(fsx::path_failure("写入文件失败: {}", c.target, e));
                continue;
            }
        }
        for (const auto& dir : made) ::rmdir(dir.c_str());
        if (lost) refuse_lost(name);
        refuse_cut(helper, source.fd, source_path, name, c.start, c.end, failure);
    }
}

}  // namespace

ojson extract_pdf_pages(AppHandle& app, Args& args) {
    auto source_path = args.text("sourcePath");
    ChapterCut c{args.i64("startPage"), args.i64("endPage"), args.text("targetPath")};
    source_path = os_path(source_path);
    c.target = os_path(c.target);
    cut_chapters(app, source_path, {c});
    return nullptr;
}

ojson extract_pdf_chapters(AppHandle& app, Args& args) {
    auto source_path = args.text("sourcePath");
    const json& list = args.required("chapters");
    if (!list.is_array()) args.fail("chapters", "invalid type: " + describe_json(list) + ", expected a sequence");
    std::vector<ChapterCut> chapters;
    chapters.reserve(list.size());
    for (const json& item : list) {
        json entry = item;
        Args chapter(args.command(), entry);
        chapters.push_back({chapter.i64("startPage"), chapter.i64("endPage"), chapter.text("targetPath")});
    }
    source_path = os_path(source_path);
    for (auto& c : chapters) c.target = os_path(c.target);
    cut_chapters(app, source_path, chapters);
    return nullptr;
}

}  // namespace qs::commands
