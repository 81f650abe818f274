// The PDF structure work on the user's source files, done with qpdf: the
// facts of a file taken at import (size, MD5 digest, page count), the
// check of a source before an export, and the cut of a chapter's pages into
// a file of their own. Source files are opened within the file-system
// scope of the native reads and handed to qpdf as the descriptor that was
// checked; no path the user chose ever reaches qpdf as a name, so nothing
// in a file name can act as one of its options.
#include "commands/commands.hpp"
#include "commands/fs_paths.hpp"

#include "shell/fs_scope.hpp"
#include "shell/log.hpp"
#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFSystemError.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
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
std::string shown_name(const std::string& path) { return fsx::utf8_lossy(fsx::last_name(path).value_or(path)); }

// What qpdf writes as diagnostics during one call, kept (up to a bound) and
// handed to the app's log afterwards instead of standard error.
class Diagnostics : public Pipeline {
public:
    Diagnostics() : Pipeline("diagnostics", nullptr) {}
    void write(unsigned char const* data, size_t len) override {
        if (text_.size() < kKeep) text_.append(reinterpret_cast<const char*>(data), std::min(len, kKeep - text_.size()));
        dropped_ = dropped_ || text_.size() == kKeep;
    }
    void finish() override {}
    // Writes what was collected to the log, one record per line.
    void flush_to_log(const std::string& about) {
        std::size_t start = 0;
        while (start < text_.size()) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            std::string_view line = std::string_view(text_).substr(start, end - start);
            if (line.rfind("WARNING: ", 0) == 0) line.remove_prefix(9);
            if (!line.empty()) log::warn(kLogTarget, about + ": " + fsx::utf8_lossy(line));
            start = end + 1;
        }
        if (dropped_) log::warn(kLogTarget, about + ": further qpdf messages left out");
        text_.clear();
        dropped_ = false;
    }

private:
    static constexpr std::size_t kKeep = 16 * 1024;
    std::string text_;
    bool dropped_ = false;
};

// A logger of its own for each call: qpdf's default one is shared by the
// process and writes to standard error.
struct QpdfLog {
    std::shared_ptr<Diagnostics> sink = std::make_shared<Diagnostics>();
    std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
    QpdfLog() {
        logger->setInfo(sink);
        logger->setWarn(sink);
        logger->setError(sink);
    }
};

// What qpdf can tell of a file without a password.
struct Structure {
    enum class State { Read, NeedsPassword, NotPdf, Damaged } state = State::Damaged;
    std::int64_t page_count = 0;
    bool encrypted = false;
};

// Whether the file starts as a PDF does: "%PDF-" within its first 1 KiB,
// where readers look for the header.
bool has_pdf_header(int fd) {
    char head[1024];
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 5) return false;
    return std::string_view(head, static_cast<std::size_t>(n)).find("%PDF-") != std::string_view::npos;
}

// Opens the file on `fd` with qpdf (reading from the file as it needs, with
// its repair of damaged files) and counts its pages. Never throws.
Structure read_structure(int fd, const std::string& about) {
    Structure out;
    QpdfLog log;
    try {
        int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) throw std::system_error(errno, std::generic_category());
        std::FILE* file = ::fdopen(own, "rb");
        if (!file) {
            ::close(own);
            throw std::system_error(errno, std::generic_category());
        }
        QPDF pdf;
        pdf.setLogger(log.logger);
        pdf.setAttemptRecovery(true);
        // The copy reads with its own offset, so positioning it at the start
        // is all qpdf needs from it.
        std::rewind(file);
        pdf.processFile(about.c_str(), file, true);
        out.encrypted = pdf.isEncrypted();
        out.page_count = static_cast<std::int64_t>(pdf.getAllPages().size());
        out.state = Structure::State::Read;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) {
            out.state = Structure::State::NeedsPassword;
            out.encrypted = true;
        } else {
            out.state = has_pdf_header(fd) ? Structure::State::Damaged : Structure::State::NotPdf;
        }
        log.sink->write(reinterpret_cast<const unsigned char*>(e.what()), std::strlen(e.what()));
    } catch (const std::exception& e) {
        out.state = has_pdf_header(fd) ? Structure::State::Damaged : Structure::State::NotPdf;
        log.sink->write(reinterpret_cast<const unsigned char*>(e.what()), std::strlen(e.what()));
    }
    log.sink->flush_to_log(about);
    return out;
}

// The structure of a file qpdf can read, or the failure with the reason
// alone (the page adds what was being done and the file's name).
Structure readable_structure(int fd, const std::string& about) {
    Structure s = read_structure(fd, about);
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
        if (n < 0) fail("failed to read file at path: " + path + " with error: " + os_error_text(errno));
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

// The bytes of the chapter, written to the temporary file that becomes it.
class FdSink : public Pipeline {
public:
    explicit FdSink(int fd) : Pipeline("chapter file", nullptr), fd_(fd) {}
    struct WriteFailed {
        int err;
    };
    void write(unsigned char const* data, size_t len) override {
        while (len > 0) {
            ssize_t n = ::write(fd_, data, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WriteFailed{n < 0 ? errno : EIO};
            data += n;
            len -= static_cast<std::size_t>(n);
        }
    }
    void finish() override {}

private:
    int fd_;
};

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
    validate_path(file_path);
    FdGuard fd{open_source(app, file_path)};

    // The pages are counted while the digest reads the file: qpdf reads
    // little of it (the cross-reference data and the page tree), mostly
    // what the digest's pass brings into the page cache anyway.
    std::optional<std::future<Structure>> structure;
    if (count_pages) {
        const int source = fd.fd;
        std::string about = file_path;
        structure.emplace(std::async(std::launch::async, [source, about] { return read_structure(source, about); }));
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
    auto file_path = args.text("filePath");
    validate_path(file_path);
    FdGuard fd{open_source(app, file_path)};
    return structure_reply(readable_structure(fd.fd, file_path));
}

ojson extract_pdf_pages(AppHandle& app, Args& args) {
    auto source_path = args.text("sourcePath");
    auto start = args.i64("startPage");
    auto end = args.i64("endPage");
    auto target_path = args.text("targetPath");
    validate_path(source_path);
    validate_path(target_path);
    const std::string name = shown_name(source_path);

    FdGuard source{open_source(app, source_path)};
    Structure s = readable_structure(source.fd, source_path);
    if (s.state == Structure::State::NeedsPassword) fail(encrypted_text(name));
    if (start < 1 || end > s.page_count) fail(pages_past_end_text(name, start, end, s.page_count));
    // qpdf reads a descending range as the pages in reverse order.
    if (end < start) fail("章节页码无效: " + name + " p" + std::to_string(start) + "-" + std::to_string(end));

    auto parent = fsx::parent_part(target_path);
    if (!parent) fail("无法确定父目录");
    if (int e = fsx::make_dirs(*parent)) fail(fill("创建目录失败: {}", os_error_text(e)));
    fsx::ReplacementFile out;
    if (int e = out.open(target_path)) fail(fill("写入文件失败: {}", os_error_text(e)));

    // The job of `qpdf SOURCE --pages . START-END -- OUT`, set up through
    // its configuration calls: the source is the descriptor checked above
    // and the output goes through the job's save pipeline ("-") to the
    // temporary file, so neither is named by the user's text.
    QpdfLog log;
    auto sink = std::make_shared<FdSink>(out.fd());
    log.logger->setSave(sink, false);
    try {
        QPDFJob job;
        job.setLogger(log.logger);
        job.setMessagePrefix("qpdf");
        const std::string range = std::to_string(start) + "-" + std::to_string(end);
        job.config()
            ->inputFile("/proc/self/fd/" + std::to_string(source.fd))
            ->pages()
            ->pageSpec(".", range)
            ->endPages()
            ->outputFile("-")
            ->checkConfiguration();
        job.run();
    } catch (const FdSink::WriteFailed& w) {
        log.sink->flush_to_log(source_path);
        fail(fill("写入文件失败: {}", os_error_text(w.err)));
    } catch (const QPDFSystemError& e) {
        log.sink->flush_to_log(source_path);
        log::error(kLogTarget, source_path + ": " + e.what());
        fail(fill("写入文件失败: {}", os_error_text(e.getErrno())));
    } catch (const std::exception& e) {
        log.sink->flush_to_log(source_path);
        log::error(kLogTarget, source_path + ": " + fsx::utf8_lossy(e.what()));
        fail("提取章节页面失败: " + name + ": " + fsx::utf8_lossy(e.what()));
    }
    log.sink->flush_to_log(source_path);
    if (int e = out.commit()) fail(fill("写入文件失败: {}", os_error_text(e)));
    return nullptr;
}

}  // namespace qs::commands
