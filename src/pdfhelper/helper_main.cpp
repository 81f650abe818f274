// quillstone-pdf: the PDF structure work (page counts, encryption, chapter
// cuts) done with qpdf's library in a process of its own, so that a file
// which makes qpdf crash, run for ever or eat the memory ends this process
// and not the app. The app starts it (commands/pdf_helper.cpp), talks to it
// over the socket on descriptor 3 (pdfhelper/protocol.hpp), one request at
// a time, and kills it past a time bound; the memory bound is set here.
//
//   quillstone-pdf [--memory-mib N]
//
// Requests (JSON, with the descriptors named):
//   {"op":"count","about":PATH}  [source]  -> {"state","pages","encrypted"}
//   {"op":"open","about":PATH}   [source]  -> {"opened", "pages"}
//   {"op":"cut","start","end"}   [out]     -> {"result"[,"errno"|"text"]}
//   {"op":"job","about","start","end"} [source, out] -> the same
//   {"op":"close"}                         -> {"result":"ok"}
// Every reply also carries "warnings" (qpdf's diagnostics, for the app's
// log) and "peak_kib" (this process's peak resident memory).
#include "pdfhelper/protocol.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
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
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;

// What qpdf writes as diagnostics during one request, kept (up to a bound)
// and handed to the app with the reply, one line each.
class Diagnostics : public Pipeline {
public:
    Diagnostics() : Pipeline("diagnostics", nullptr) {}
    void write(unsigned char const* data, size_t len) override {
        std::size_t room = kKeep - text_.size();
        text_.append(reinterpret_cast<const char*>(data), std::min(len, room));
        dropped_ = dropped_ || len > room;
    }
    void finish() override {}
    void note(const std::string& line) {
        write(reinterpret_cast<const unsigned char*>(line.data()), line.size());
        if (text_.size() < kKeep) text_ += '\n';
    }
    // Moves what was collected into `out`, one line each, prefixed by `about`.
    void take(const std::string& about, json& out) {
        std::size_t start = 0;
        while (start < text_.size()) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            std::string_view line = std::string_view(text_).substr(start, end - start);
            if (line.rfind("WARNING: ", 0) == 0) line.remove_prefix(9);
            if (!line.empty()) out.push_back(about + ": " + std::string(line));
            start = end + 1;
        }
        if (dropped_) out.push_back(about + ": further qpdf messages left out");
        text_.clear();
        dropped_ = false;
    }

private:
    static constexpr std::size_t kKeep = 16 * 1024;
    std::string text_;
    bool dropped_ = false;
};

// A logger of its own for each source: qpdf's default one writes to
// standard error.
struct QpdfLog {
    std::shared_ptr<Diagnostics> sink = std::make_shared<Diagnostics>();
    std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
    QpdfLog() {
        logger->setInfo(sink);
        logger->setWarn(sink);
        logger->setError(sink);
    }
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

// The source file mapped into memory, read only, for as long as qpdf reads
// it: qpdf then reads its objects from memory instead of seeking the file
// once for each. A file that shrinks meanwhile ends this process (SIGBUS),
// which the app takes as a crash on that file.
struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    bool map(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
        size = static_cast<std::size_t>(st.st_size);
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        return data != MAP_FAILED;
    }
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

// Opens the file on `fd` with `pdf` (mapped into `mapping`, which must
// outlive `pdf`, or read from the file as qpdf needs, with qpdf's repair of
// damaged files, its messages going to `log`). Throws what qpdf throws.
void open_with_qpdf(QPDF& pdf, int fd, const std::string& about, QpdfLog& log, Mapping& mapping) {
    pdf.setLogger(log.logger);
    pdf.setAttemptRecovery(true);
    if (mapping.map(fd)) {
        auto* buffer = new Buffer(static_cast<unsigned char*>(mapping.data), mapping.size);
        pdf.processInputSource(std::make_shared<BufferInputSource>(about, buffer, true));
        return;
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw std::system_error(errno, std::generic_category());
    std::FILE* file = ::fdopen(own, "rb");
    if (!file) {
        ::close(own);
        throw std::system_error(errno, std::generic_category());
    }
    // The copy shares the descriptor's offset, which only qpdf moves: the
    // app's digest and the header check read by position.
    std::rewind(file);
    pdf.processFile(about.c_str(), file, true);
}

std::size_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// A page tree that cannot be walked to its pages.
struct BadPageTree : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Makes the page tree flat without recursion: every page a kid of the root,
// with the attributes it inherited (resources, boxes, rotation) of its own,
// and the root's /Count the number of pages. qpdf's page helpers walk the
// tree recursively, so a tree nested thousands of levels deep would
// overflow the stack there; once flat, they walk one level. A page reached
// twice stays twice (qpdf makes the second one a copy, as it would have);
// a node that is its own ancestor, or a tree whose shared nodes would make
// it larger than the file could hold, throws BadPageTree.
void flatten_page_tree(QPDF& pdf, std::size_t file_bytes) {
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    static const char* const kInherited[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
    struct Level {
        QPDFObjectHandle node;
        std::vector<QPDFObjectHandle> kids;
        std::size_t next = 0;
        QPDFObjectHandle inherited[4];
    };
    auto is_node = [](QPDFObjectHandle& h) {
        if (!h.isDictionary() || !h.getKey("/Kids").isArray()) return false;
        QPDFObjectHandle type = h.getKey("/Type");
        return !(type.isName() && type.getName() == "/Page");
    };
    auto enter = [&](std::vector<Level>& path, QPDFObjectHandle node) {
        Level level;
        level.node = node;
        level.kids = node.getKey("/Kids").getArrayAsVector();
        for (int k = 0; k < 4; ++k) {
            QPDFObjectHandle own = node.getKey(kInherited[k]);
            level.inherited[k] = !own.isNull() ? own : path.empty() ? QPDFObjectHandle() : path.back().inherited[k];
        }
        path.push_back(std::move(level));
    };
    if (!is_node(root)) return;  // qpdf tells what is wrong
    // The file's objects as its trailer declares them, at most one per
    // byte of the file: a bound on the walk of a tree whose nodes are
    // shared, whatever the trailer says.
    QPDFObjectHandle declared = pdf.getTrailer().getKey("/Size");
    std::size_t objects = declared.isInteger() && declared.getIntValue() > 0
                              ? static_cast<std::size_t>(declared.getIntValue())
                              : file_bytes;
    const std::size_t limit = 2 * std::min(objects, file_bytes) + 1024;
    std::size_t visits = 0;
    std::set<QPDFObjGen> on_path;
    std::vector<QPDFObjectHandle> pages;
    std::vector<Level> path;
    if (root.isIndirect()) on_path.insert(root.getObjGen());
    enter(path, root);
    while (!path.empty()) {
        Level& top = path.back();
        if (top.next == top.kids.size()) {
            if (top.node.isIndirect()) on_path.erase(top.node.getObjGen());
            path.pop_back();
            continue;
        }
        QPDFObjectHandle kid = top.kids[top.next++];
        if (++visits > limit) throw BadPageTree("the page tree refers to its nodes more often than the file could hold");
        if (is_node(kid)) {
            if (kid.isIndirect() && !on_path.insert(kid.getObjGen()).second)
                throw BadPageTree("the page tree contains itself");
            enter(path, kid);
            continue;
        }
        if (!kid.isDictionary()) continue;  // not a page: qpdf drops it as well
        for (int k = 0; k < 4; ++k) {
            QPDFObjectHandle from = top.inherited[k];
            if (from.isInitialized() && !from.isNull() && !kid.hasKey(kInherited[k]))
                kid.replaceKey(kInherited[k], from.isIndirect() ? from : from.shallowCopy());
        }
        kid.replaceKey("/Parent", root);
        pages.push_back(kid);
    }
    for (const char* key : kInherited) root.removeKey(key);
    root.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    pdf.updateAllPagesCache();
}

// Reads the bytes of one object as qpdf would read a plain dictionary, in
// the few forms page objects are written in: "ID GEN obj << … >> endobj"
// whose values are names, numbers, references, true/false/null, strings,
// arrays and dictionaries, with nothing else between them but spaces,
// tabs and line ends. It only ever answers that the object is such a
// dictionary without a /Kids key (a page of a flat tree, as qpdf would find
// it), or that it cannot tell: anything it does not know (a comment, an
// escape in a name, a number qpdf could not hold, a key given twice, a
// stream, deep nesting) is left to qpdf.
class PlainDictionary {
public:
    PlainDictionary(std::string_view file, std::size_t offset)
        : s_(file), p_(offset), end_(std::min(file.size(), offset + kMaxObject)) {}

    bool is_page(int id, int generation) {
        long long n = 0;
        if (!unsigned_integer(n, 9) || n != id || !space()) return false;
        if (!unsigned_integer(n, 5) || n != generation || !space()) return false;
        if (!word("obj")) return false;
        skip_space();
        bool kids = false;
        if (!starts("<<") || !dictionary(0, &kids) || kids) return false;
        skip_space();
        return word("endobj");
    }

private:
    static constexpr std::size_t kMaxObject = 64 * 1024;
    static constexpr int kMaxDepth = 32;

    static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool is_delimiter(char c) { return c != '\0' && std::strchr("()<>[]{}/%", c) != nullptr; }
    // The characters of a name or a keyword that need no second look.
    static bool is_regular(char c) { return c > ' ' && c < 0x7f && c != '#' && !is_delimiter(c); }

    bool more() const { return p_ < end_; }
    bool starts(std::string_view w) const { return end_ - p_ >= w.size() && s_.substr(p_, w.size()) == w; }
    bool at_boundary() const { return !more() || is_space(s_[p_]) || is_delimiter(s_[p_]); }
    void skip_space() {
        while (more() && is_space(s_[p_])) ++p_;
    }
    // At least one space, then any more.
    bool space() {
        if (!more() || !is_space(s_[p_])) return false;
        skip_space();
        return true;
    }
    bool word(std::string_view w) {
        if (!starts(w)) return false;
        p_ += w.size();
        return at_boundary();
    }
    bool unsigned_integer(long long& value, int max_digits) {
        const std::size_t start = p_;
        value = 0;
        while (more() && s_[p_] >= '0' && s_[p_] <= '9' && p_ - start < static_cast<std::size_t>(max_digits))
            value = value * 10 + (s_[p_++] - '0');
        return p_ > start && at_boundary();
    }
    bool name(std::string_view& out) {
        if (!more() || s_[p_] != '/') return false;
        const std::size_t start = p_++;
        while (more() && is_regular(s_[p_])) ++p_;
        out = s_.substr(start, p_ - start);
        return out.size() > 1 && at_boundary();
    }
    // An integer of up to 18 digits or a real ("-1", "+.5", "3."), as qpdf
    // reads them without overflow.
    bool number() {
        if (s_[p_] == '+' || s_[p_] == '-') ++p_;
        int digits = 0, points = 0;
        while (more() && ((s_[p_] >= '0' && s_[p_] <= '9') || s_[p_] == '.')) {
            if (s_[p_] == '.') {
                ++points;
            } else {
                ++digits;
            }
            ++p_;
        }
        return digits > 0 && points <= 1 && (points == 1 || digits <= 18) && at_boundary();
    }
    // "ID GEN R" with an object number qpdf takes as one, or else a number.
    bool reference_or_number() {
        const std::size_t start = p_;
        long long id = 0, generation = 0;
        if (unsigned_integer(id, 9) && id > 0 && space() && unsigned_integer(generation, 5) && space() && word("R"))
            return true;
        p_ = start;
        return number();
    }
    bool literal_string() {
        int depth = 0;
        while (more()) {
            const char c = s_[p_++];
            if (c == '\\') {
                if (!more()) return false;
                ++p_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return true;
            }
        }
        return false;
    }
    bool hex_string() {
        for (++p_; more(); ++p_) {
            const char c = s_[p_];
            if (c == '>') {
                ++p_;
                return true;
            }
            if (!std::isxdigit(static_cast<unsigned char>(c)) && !is_space(c)) return false;
        }
        return false;
    }
    bool array(int depth) {
        ++p_;
        for (;;) {
            skip_space();
            if (!more()) return false;
            if (s_[p_] == ']') {
                ++p_;
                return true;
            }
            if (!value(depth + 1)) return false;
        }
    }
    // A dictionary at "<<"; `kids` (when given) is set if it has a /Kids key.
    bool dictionary(int depth, bool* kids) {
        p_ += 2;
        std::vector<std::string_view> keys;
        for (;;) {
            skip_space();
            if (starts(">>")) {
                p_ += 2;
                return true;
            }
            std::string_view key;
            if (!name(key) || std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
            keys.push_back(key);
            if (kids && key == "/Kids") *kids = true;
            skip_space();
            if (!value(depth + 1)) return false;
        }
    }
    bool value(int depth) {
        if (depth > kMaxDepth || !more()) return false;
        const char c = s_[p_];
        std::string_view ignored;
        switch (c) {
            case '/':
                return name(ignored);
            case '(':
                return literal_string();
            case '[':
                return array(depth);
            case '<':
                return starts("<<") ? dictionary(depth, nullptr) : hex_string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return reference_or_number();
                return false;
        }
    }

    std::string_view s_;
    std::size_t p_, end_;
};

// The pages of a tree whose root's kids are all pages, as most producers
// write it: each kid is a page of the cut, in that order (qpdf copies a page
// listed twice, which still counts twice), so the kids are the count; none
// when a kid is not a dictionary or has kids of its own, which leaves the
// count to the flattening. `file` is the file's bytes when they are mapped:
// a kid written there as a plain dictionary without kids is then taken
// from its bytes instead of parsed into qpdf's objects (the bulk of the
// count on a file of many pages); every other kid, and every kid of a file
// that is encrypted or that qpdf has had to warn about, is left to qpdf.
std::optional<std::size_t> flat_tree_pages(QPDF& pdf, std::string_view file) {
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return std::nullopt;
    QPDFObjectHandle kids = root.getKey("/Kids");
    if (!kids.isArray()) return std::nullopt;
    bool from_bytes = !file.empty() && !pdf.isEncrypted() && !pdf.anyWarnings();
    std::map<QPDFObjGen, QPDFXRefEntry> xref;
    if (from_bytes) xref = pdf.getXRefTable();
    std::size_t pages = 0;
    for (QPDFObjectHandle kid : kids.aitems()) {
        if (from_bytes && kid.isIndirect()) {
            const QPDFObjGen og = kid.getObjGen();
            auto entry = xref.find(og);
            if (entry != xref.end() && entry->second.getType() == 1 && entry->second.getOffset() >= 0 &&
                static_cast<std::uint64_t>(entry->second.getOffset()) < file.size() &&
                PlainDictionary(file, static_cast<std::size_t>(entry->second.getOffset()))
                    .is_page(og.getObj(), og.getGen())) {
                ++pages;
                continue;
            }
        }
        if (!kid.isDictionary() || kid.hasKey("/Kids")) return std::nullopt;
        // qpdf may have repaired the cross-reference table to read it: its
        // offsets are then no longer the ones taken above.
        if (from_bytes && pdf.anyWarnings()) from_bytes = false;
        ++pages;
    }
    return pages;
}

// Counts the pages as the cut walks them: qpdf's own list of the pages of
// the tree made flat, or the kids of a tree that is flat already.
json count_pages(int fd, const std::string& about, json& warnings) {
    json out = json::object();
    QpdfLog log;
    out["encrypted"] = false;
    out["pages"] = 0;
    try {
        Mapping mapping;
        QPDF pdf;
        open_with_qpdf(pdf, fd, about, log, mapping);
        out["encrypted"] = pdf.isEncrypted();
        std::optional<std::size_t> pages = flat_tree_pages(
            pdf, mapping.data != MAP_FAILED ? std::string_view(static_cast<const char*>(mapping.data), mapping.size)
                                            : std::string_view());
        if (!pages) {
            flatten_page_tree(pdf, mapping.size ? mapping.size : file_size(fd));
            pages = pdf.getAllPages().size();
        }
        out["pages"] = static_cast<std::int64_t>(*pages);
        out["state"] = "read";
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) {
            out["state"] = "password";
            out["encrypted"] = true;
        } else {
            out["state"] = has_pdf_header(fd) ? "damaged" : "notpdf";
        }
        log.sink->note(e.what());
    } catch (const std::exception& e) {
        out["state"] = has_pdf_header(fd) ? "damaged" : "notpdf";
        log.sink->note(e.what());
    } catch (...) {
        out["state"] = has_pdf_header(fd) ? "damaged" : "notpdf";
    }
    log.sink->take(about, warnings);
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

json result(const char* what) { return json{{"result", what}}; }
json write_failed(int err) { return json{{"result", "write_error"}, {"errno", err}}; }
json cut_failed(std::string text) { return json{{"result", "failed"}, {"text", text.empty() ? "qpdf" : text}}; }

// Runs the job of `qpdf SOURCE --pages . START-END -- OUT`, set up through
// its configuration calls: the source is the descriptor the app checked and
// the output goes through the job's save pipeline ("-") to `out_fd`.
json run_page_job(int source_fd, int out_fd, const std::string& about, std::int64_t start, std::int64_t end,
                  json& warnings) {
    QpdfLog log;
    auto sink = std::make_shared<FdSink>(out_fd);
    log.logger->setSave(sink, false);
    json out;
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
        out = result("ok");
    } catch (const FdSink::WriteFailed& w) {
        out = write_failed(w.err);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        out = cut_failed(e.what());
        log.sink->note(out["text"].get<std::string>());
    } catch (...) {
        out = cut_failed("qpdf");
    }
    log.sink->take(about, warnings);
    return out;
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
        open_with_qpdf(pdf_, fd, about, log_, mapping_);
        const bool shared = shares_resources();
        flatten_page_tree(pdf_, mapping_.size ? mapping_.size : file_size(fd));
        if (shared) QPDFPageDocumentHelper(pdf_).removeUnreferencedResources();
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

    void take_log(json& warnings) { log_.sink->take(about_, warnings); }
    void note(const std::string& line) { log_.sink->note(line); }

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
    Mapping mapping_;
    QPDF pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    QPDFObjectHandle tree_, all_kids_;
    std::vector<QPDFObjGen> stand_ins_;
};

long long peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

constexpr int kOutOfMemory = 3;

struct Server {
    std::unique_ptr<SourceCutter> cutter;

    json handle(const json& req, const std::vector<int>& fds, json& warnings) {
        const std::string op = req.value("op", "");
        const std::string about = req.value("about", "");
        auto fd = [&](std::size_t i) {
            if (i >= fds.size()) throw std::invalid_argument("descriptor missing");
            return fds[i];
        };
        if (op == "cut") {
            if (!cutter) throw std::invalid_argument("no source open");
            const std::int64_t start = req.at("start"), end = req.at("end");
            if (start < 1 || end < start || end > cutter->page_count()) throw std::invalid_argument("range outside");
            json out;
            try {
                cutter->write(start, end, fd(0));
                out = result("ok");
            } catch (const FdSink::WriteFailed& w) {
                out = write_failed(w.err);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                out = cut_failed(e.what());
                cutter->note(out["text"].get<std::string>());
            } catch (...) {
                out = cut_failed("qpdf");
            }
            cutter->take_log(warnings);
            // A document the cut left half changed is not cut from again.
            if (out["result"] == "failed") cutter.reset();
            return out;
        }
        cutter.reset();
        ::malloc_trim(0);
        if (op == "close") return result("ok");
        if (op == "count") return count_pages(fd(0), about, warnings);
        if (op == "job") return run_page_job(fd(0), fd(1), about, req.at("start"), req.at("end"), warnings);
        if (op == "open") {
            try {
                cutter = std::make_unique<SourceCutter>(fd(0), about);
                cutter->take_log(warnings);
                return json{{"opened", true}, {"pages", cutter->page_count()}};
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                warnings.push_back(about + ": " + e.what());
            } catch (...) {
            }
            cutter.reset();
            return json{{"opened", false}};
        }
        throw std::invalid_argument("unknown request");
    }

    void serve() {
        std::string text;
        std::vector<int> fds;
        for (;;) {
            fds.clear();
            int got = qs::pdfhelper::receive_message(qs::pdfhelper::kSocketFd, text, fds);
            if (got <= 0) return;  // the app has gone
            json warnings = json::array();
            json reply;
            try {
                reply = handle(json::parse(text), fds, warnings);
            } catch (const std::bad_alloc&) {
                // Out of its memory bound: the app refuses the file and
                // starts another helper for the next request.
                ::_exit(kOutOfMemory);
            } catch (const std::exception& e) {
                reply = json{{"refused", e.what()}};
            }
            for (int f : fds) ::close(f);
            reply["warnings"] = std::move(warnings);
            reply["peak_kib"] = peak_kib();
            std::string out = reply.dump(-1, ' ', false, json::error_handler_t::replace);
            if (out.size() > qs::pdfhelper::kMaxMessage) {
                reply.erase("warnings");
                out = reply.dump(-1, ' ', false, json::error_handler_t::replace);
            }
            if (qs::pdfhelper::send_message(qs::pdfhelper::kSocketFd, out) != 0) return;
        }
    }
};

void* serve_thread(void*) {
    Server().serve();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    long long memory_mib = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--memory-mib") == 0) memory_mib = std::atoll(argv[++i]);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' shadow memory needs address space far beyond any bound.
    if (memory_mib > 0) {
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(memory_mib) << 20;
        if (::setrlimit(RLIMIT_AS, &lim) != 0) std::perror("quillstone-pdf: setrlimit");
    }
#endif
    // The work runs on a thread of a large stack: qpdf recurses through
    // some structures (the page tree of a file cut by a job of its own).
    // Between requests the helper ends when the app's end closes the
    // socket; during one (a file that keeps qpdf busy) it ends when the app
    // has gone.
    std::thread([parent = ::getppid()] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (::getppid() != parent) ::_exit(0);
        }
    }).detach();
    // A file-size bound inherited from the app fails the write (EFBIG)
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{128} << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, serve_thread, nullptr) != 0) {
        serve_thread(nullptr);
        return 0;
    }
    pthread_join(thread, nullptr);
    return 0;
}
