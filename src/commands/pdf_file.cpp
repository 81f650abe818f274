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
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <set>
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
std::string shown_name(const std::string& path) { return fsx::utf8_lossy(fsx::last_name(path).value_or(path)); }

// What qpdf writes as diagnostics during one call, kept (up to a bound) and
// handed to the app's log afterwards instead of standard error.
class Diagnostics : public Pipeline {
public:
    Diagnostics() : Pipeline("diagnostics", nullptr) {}
    void write(unsigned char const* data, size_t len) override {
        std::size_t room = kKeep - text_.size();
        text_.append(reinterpret_cast<const char*>(data), std::min(len, room));
        dropped_ = dropped_ || len > room;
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

// How a page count is taken: the page tree's own count where the file was
// read without repair (what `qpdf --show-npages` and pdf.js answer, and
// quick: no page object is read), or always the pages themselves, counted
// as `qpdf --pages` selects them.
enum class Count { Declared, Exact };

// Opens the file on `fd` with `pdf` (reading from the file as it needs, with
// qpdf's repair of damaged files, its messages going to `log`). Throws what
// qpdf throws.
void open_with_qpdf(QPDF& pdf, int fd, const std::string& about, QpdfLog& log) {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw std::system_error(errno, std::generic_category());
    std::FILE* file = ::fdopen(own, "rb");
    if (!file) {
        ::close(own);
        throw std::system_error(errno, std::generic_category());
    }
    pdf.setLogger(log.logger);
    pdf.setAttemptRecovery(true);
    // The copy shares the descriptor's offset, which only qpdf moves: the
    // digest and the header check read by position.
    std::rewind(file);
    pdf.processFile(about.c_str(), file, true);
}

// Opens the file on `fd` with qpdf and counts its pages. Never throws.
Structure read_structure(int fd, const std::string& about, Count count) {
    Structure out;
    QpdfLog log;
    try {
        QPDF pdf;
        open_with_qpdf(pdf, fd, about, log);
        out.encrypted = pdf.isEncrypted();
        out.page_count = -1;
        if (count == Count::Declared && !pdf.anyWarnings()) {
            QPDFObjectHandle declared = pdf.getRoot().getKey("/Pages").getKey("/Count");
            if (declared.isInteger() && declared.getIntValue() > 0) out.page_count = declared.getIntValue();
        }
        if (out.page_count < 0) out.page_count = static_cast<std::int64_t>(pdf.getAllPages().size());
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
    } catch (...) {
        out.state = has_pdf_header(fd) ? Structure::State::Damaged : Structure::State::NotPdf;
    }
    log.sink->flush_to_log(about);
    return out;
}

// The structure of a file qpdf can read, or the failure with the reason
// alone (the page adds what was being done and the file's name).
Structure readable_structure(int fd, const std::string& about, Count count) {
    Structure s = read_structure(fd, about, count);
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

// The bytes of the chapter, written to the temporary file that becomes it.
// qpdf hands its output over a few bytes at a time (token by token), so they
// are gathered into large writes.
class FdSink : public Pipeline {
public:
    explicit FdSink(int fd) : Pipeline("chapter file", nullptr), fd_(fd) { buffer_.reserve(kPiece); }
    struct WriteFailed {
        int err;
    };
    void write(unsigned char const* data, size_t len) override {
        if (err_) throw WriteFailed{err_};
        if (buffer_.size() + len > kPiece) flush();
        if (len >= kPiece) {
            write_out(data, len);
        } else {
            buffer_.insert(buffer_.end(), data, data + len);
        }
    }
    // Called by the writer also while it unwinds, so it never throws: a
    // failure is kept for error().
    void finish() override {
        try {
            flush();
        } catch (const WriteFailed& w) {
            err_ = w.err;
        }
    }
    // The errno of a write that failed at the end, or 0.
    int error() const { return err_; }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    void flush() {
        write_out(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void write_out(const unsigned char* data, std::size_t len) {
        while (len > 0) {
            ssize_t n = ::write(fd_, data, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WriteFailed{n < 0 ? errno : EIO};
            data += n;
            len -= static_cast<std::size_t>(n);
        }
    }
    int fd_;
    int err_ = 0;
    std::vector<unsigned char> buffer_;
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
        structure.emplace(
            std::async(std::launch::async, [source, about] { return read_structure(source, about, Count::Declared); }));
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
    return structure_reply(readable_structure(fd.fd, file_path, Count::Exact));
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

// Why qpdf could not cut the pages of a source, told from the file itself:
// its real page count, whether it needs a password, whether it is a PDF.
[[noreturn]] void refuse_cut(int fd, const std::string& path, const std::string& name, std::int64_t start, std::int64_t end,
                             const std::string& job_failure) {
    Structure s = readable_structure(fd, path, Count::Exact);
    if (s.state == Structure::State::NeedsPassword) fail(encrypted_text(name));
    if (start < 1 || end > s.page_count) fail(pages_past_end_text(name, start, end, s.page_count));
    // qpdf reads a descending range as the pages in reverse order.
    if (end < start) fail("章节页码无效: " + name + " p" + std::to_string(start) + "-" + std::to_string(end));
    fail("提取章节页面失败: " + name + (job_failure.empty() ? "" : ": " + cut_failure_text(job_failure)));
}

// Hands back to the system what a job freed: qpdf holds a source's parsed
// objects (some of them hundreds of megabytes of strings) until the job
// ends, and each worker thread's heap would otherwise keep its peak.
struct TrimHeapAfter {
    ~TrimHeapAfter() { ::malloc_trim(0); }
};

// Runs the job of `qpdf SOURCE --pages . START-END -- OUT`, set up through
// its configuration calls: the source is the descriptor checked before and
// the output goes through the job's save pipeline ("-") to `out_fd`, so no
// name the user chose reaches qpdf. Answers qpdf's failure text, or "" once
// the chapter is written; a failed write ends the command.
std::string run_page_job(int source_fd, int out_fd, const std::string& path, std::int64_t start, std::int64_t end) {
    TrimHeapAfter trim;
    QpdfLog log;
    auto sink = std::make_shared<FdSink>(out_fd);
    log.logger->setSave(sink, false);
    std::string failure;
    try {
        QPDFJob job;
        job.setLogger(log.logger);
        job.setMessagePrefix("qpdf");
        job.config()
            ->inputFile("/proc/self/fd/" + std::to_string(source_fd))
            ->pages()
            ->pageSpec(".", std::to_string(start) + "-" + std::to_string(end))
            ->endPages()
            ->outputFile("-")
            ->checkConfiguration();
        job.run();
        // The writer finishes the pipeline it was given; whatever is still
        // gathered goes out here all the same.
        sink->finish();
        if (sink->error()) throw FdSink::WriteFailed{sink->error()};
    } catch (const FdSink::WriteFailed& w) {
        log.sink->flush_to_log(path);
        fail(fill("写入文件失败: {}", os_error_text(w.err)));
    } catch (const std::exception& e) {
        failure = fsx::utf8_lossy(e.what());
        if (failure.empty()) failure = "qpdf";
    } catch (...) {
        failure = "qpdf";
    }
    if (!failure.empty()) log::warn(kLogTarget, path + ": " + failure);
    log.sink->flush_to_log(path);
    return failure;
}

// One source opened once, out of which chapters are cut one after another
// as `qpdf SOURCE --pages . START-END -- OUT` cuts each: the page tree holds
// only the chapter's pages, the pages left out become null (so outlines and
// links to them point nowhere and nothing of them is written), the form
// keeps the fields of the chapter's pages, the page labels are those of
// its pages, and resources the pages do not use are left out where pages
// share them. The source's encryption is kept as the writer keeps it by
// default. After each chapter the document is put back as it was read.
class SourceCutter {
public:
    // Opens the file on `fd`; throws what qpdf throws.
    SourceCutter(int fd, const std::string& about) : about_(about) {
        open_with_qpdf(pdf_, fd, about, log_);
        if (shares_resources()) QPDFPageDocumentHelper(pdf_).removeUnreferencedResources();
        // A page taken out and put back flattens the page tree as `qpdf
        // --pages` does (the inherited attributes pushed down to the pages,
        // all of them kids of the root): from then on a chapter's tree is
        // just the root's list of kids.
        QPDFPageDocumentHelper tree(pdf_);
        pages_ = tree.getAllPages();
        if (!pages_.empty()) {
            tree.removePage(pages_.back());
            tree.addPage(pages_.back(), false);
        }
        pages_ = tree.getAllPages();
        tree_ = pdf_.getRoot().getKey("/Pages");
        all_kids_ = tree_.getKey("/Kids");
        // A page left out of a chapter swaps places with a null object of
        // its own: references to it read null, and nothing is copied.
        stand_ins_.reserve(pages_.size());
        for (std::size_t i = 0; i < pages_.size(); ++i)
            stand_ins_.push_back(pdf_.makeIndirectObject(QPDFObjectHandle::newNull()).getObjGen());
        log_.sink->flush_to_log(about_);
    }

    std::int64_t page_count() const { return static_cast<std::int64_t>(pages_.size()); }

    // Writes pages start..end (within the file) to `out_fd`. Throws
    // FdSink::WriteFailed when the output cannot be written, else what
    // qpdf throws (the document is then no longer as it was read).
    void write(std::int64_t start, std::int64_t end, int out_fd) {
        const auto first = static_cast<std::size_t>(start - 1), last = static_cast<std::size_t>(end - 1);
        QPDFObjectHandle root = pdf_.getRoot();
        std::vector<QPDFObjectHandle> kids;
        kids.reserve(last - first + 1);
        for (std::size_t i = first; i <= last; ++i) kids.push_back(pages_[i].getObjectHandle());
        set_kids(QPDFObjectHandle::newArray(kids));

        QPDFObjectHandle old_labels = root.getKey("/PageLabels");
        QPDFPageLabelDocumentHelper labels(pdf_);
        if (labels.hasPageLabels()) {
            std::vector<QPDFObjectHandle> nums;
            long long out_page = 0;
            for (std::size_t i = first; i <= last; ++i, ++out_page) {
                const auto n = static_cast<long long>(i);
                labels.getLabelsForPageRange(n, n, out_page, nums);
            }
            QPDFObjectHandle page_labels = QPDFObjectHandle::newDictionary();
            page_labels.replaceKey("/Nums", QPDFObjectHandle::newArray(nums));
            root.replaceKey("/PageLabels", page_labels);
        }

        QPDFAcroFormDocumentHelper form(pdf_);
        std::set<QPDFObjGen> kept_fields;
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            if (i >= first && i <= last) {
                for (auto& field : form.getFormFieldsForPage(pages_[i]))
                    kept_fields.insert(field.getObjectHandle().getObjGen());
            } else {
                pdf_.swapObjects(pages_[i].getObjectHandle().getObjGen(), stand_ins_[i]);
            }
        }
        QPDFObjectHandle acroform = root.getKey("/AcroForm");
        QPDFObjectHandle fields = acroform.isDictionary() ? acroform.getKey("/Fields") : QPDFObjectHandle();
        if (form.hasAcroForm() && fields.isArray()) {
            QPDFObjectHandle kept = QPDFObjectHandle::newArray();
            if (fields.isIndirect()) kept = pdf_.makeIndirectObject(kept);
            for (const auto& field : fields.aitems())
                if (kept_fields.count(field.getObjGen())) kept.appendItem(field);
            if (kept.getArrayNItems() > 0) {
                acroform.replaceKey("/Fields", kept);
            } else {
                root.removeKey("/AcroForm");
            }
        }

        auto sink = std::make_shared<FdSink>(out_fd);
        {
            QPDFWriter w(pdf_);
            w.setOutputPipeline(sink.get());
            w.write();
        }
        sink->finish();
        if (sink->error()) throw FdSink::WriteFailed{sink->error()};
        log_.sink->flush_to_log(about_);

        // Back as read, for the next chapter.
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            if (i < first || i > last) pdf_.swapObjects(pages_[i].getObjectHandle().getObjGen(), stand_ins_[i]);
        }
        if (fields.isArray()) {
            acroform.replaceKey("/Fields", fields);
            if (!root.hasKey("/AcroForm")) root.replaceKey("/AcroForm", acroform);
        }
        if (old_labels.isNull()) {
            root.removeKey("/PageLabels");
        } else {
            root.replaceKey("/PageLabels", old_labels);
        }
        set_kids(all_kids_);
    }

    void flush_log() { log_.sink->flush_to_log(about_); }

private:
    // Whether pages share resources (a resource dictionary of the page tree,
    // or one dictionary or XObject dictionary used by several pages or form
    // XObjects): where they do, `qpdf --pages` leaves out what each page
    // does not use.
    bool shares_resources() {
        std::set<QPDFObjGen> resources_seen, nodes_seen;
        std::vector<QPDFObjectHandle> queue{pdf_.getRoot().getKey("/Pages")};
        for (std::size_t next = 0; next < queue.size(); ++next) {
            QPDFObjectHandle node = queue[next];
            if (!nodes_seen.insert(node.getObjGen()).second && node.isIndirect()) continue;
            QPDFObjectHandle dict = node.isStream() ? node.getDict() : node;
            QPDFObjectHandle kids = dict.getKey("/Kids");
            if (kids.isArray()) {
                if (dict.hasKey("/Resources")) return true;
                for (const auto& kid : kids.aitems()) queue.push_back(kid);
                continue;
            }
            QPDFObjectHandle resources = dict.getKey("/Resources");
            if (resources.isIndirect() && !resources_seen.insert(resources.getObjGen()).second) return true;
            if (!dict.isDictionary() || !resources.isDictionary()) continue;
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            if (xobjects.isIndirect() && !resources_seen.insert(xobjects.getObjGen()).second) return true;
            if (!xobjects.isDictionary()) continue;
            for (const auto& key : xobjects.getKeys()) {
                QPDFObjectHandle x = xobjects.getKey(key);
                if (x.isFormXObject()) queue.push_back(x);
            }
        }
        return false;
    }

    // The pages of the flat tree become `kids`; qpdf's list of the pages
    // follows.
    void set_kids(QPDFObjectHandle kids) {
        tree_.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
        tree_.replaceKey("/Kids", kids);
        pdf_.updateAllPagesCache();
    }

    std::string about_;
    QpdfLog log_;
    QPDF pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    QPDFObjectHandle tree_, all_kids_;
    std::vector<QPDFObjGen> stand_ins_;
};

struct ChapterCut {
    std::int64_t start = 0, end = 0;
    std::string target;
};

// Cuts the chapters of one source in their order, each written whole before
// it replaces its target. The source is read once; should qpdf fail on it in
// this way, each chapter left is cut by a job of its own, which gives the
// file qpdf's own cut or its refusal. The first failure ends the command; the
// chapters written before it stay.
void cut_chapters(AppHandle& app, const std::string& source_path, const std::vector<ChapterCut>& chapters) {
    TrimHeapAfter trim;
    const std::string name = shown_name(source_path);
    FdGuard source{open_source(app, source_path)};
    std::unique_ptr<SourceCutter> cutter;
    bool opened = false;
    auto give_up_batch = [&](const char* why) {
        log::warn(kLogTarget, source_path + ": " + why + "; its chapters are cut one job each");
        cutter.reset();
    };
    for (const ChapterCut& c : chapters) {
        if (c.start < 1 || c.end < c.start) refuse_cut(source.fd, source_path, name, c.start, c.end, "");
        if (!opened) {
            opened = true;
            try {
                cutter = std::make_unique<SourceCutter>(source.fd, source_path);
            } catch (const std::exception& e) {
                log::warn(kLogTarget, source_path + ": " + fsx::utf8_lossy(e.what()));
            } catch (...) {
            }
        }
        if (cutter && c.end > cutter->page_count()) refuse_cut(source.fd, source_path, name, c.start, c.end, "");

        // What a refused cut made (the temporary file, the folders made for
        // it) goes again.
        auto parent = fsx::parent_part(c.target);
        if (!parent) fail("无法确定父目录");
        const std::vector<std::string> made = missing_folders(*parent);
        if (int e = fsx::make_dirs(*parent)) fail(fill("创建目录失败: {}", os_error_text(e)));
        std::string failure;
        {
            fsx::ReplacementFile out;
            if (int e = out.open(c.target)) fail(fill("写入文件失败: {}", os_error_text(e)));
            if (cutter) {
                try {
                    cutter->write(c.start, c.end, out.fd());
                } catch (const FdSink::WriteFailed& w) {
                    cutter->flush_log();
                    fail(fill("写入文件失败: {}", os_error_text(w.err)));
                } catch (const std::exception& e) {
                    log::warn(kLogTarget, source_path + ": " + fsx::utf8_lossy(e.what()));
                    give_up_batch("cutting from the file read once failed");
                } catch (...) {
                    give_up_batch("cutting from the file read once failed");
                }
                // The job writes the chapter from the start again.
                if (!cutter && (::lseek(out.fd(), 0, SEEK_SET) < 0 || ::ftruncate(out.fd(), 0) < 0))
                    fail(fill("写入文件失败: {}", os_error_text(errno)));
            }
            if (!cutter) failure = run_page_job(source.fd, out.fd(), source_path, c.start, c.end);
            if (failure.empty()) {
                if (int e = out.commit()) fail(fill("写入文件失败: {}", os_error_text(e)));
                continue;
            }
        }
        for (const auto& dir : made) ::rmdir(dir.c_str());
        refuse_cut(source.fd, source_path, name, c.start, c.end, failure);
    }
}

}  // namespace

ojson extract_pdf_pages(AppHandle& app, Args& args) {
    auto source_path = args.text("sourcePath");
    ChapterCut c{args.i64("startPage"), args.i64("endPage"), args.text("targetPath")};
    validate_path(source_path);
    validate_path(c.target);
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
    validate_path(source_path);
    for (const auto& c : chapters) validate_path(c.target);
    cut_chapters(app, source_path, chapters);
    return nullptr;
}

}  // namespace qs::commands
