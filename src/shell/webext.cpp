// Loaded into the web view's process. Gives the app's own page two native
// functions for bulk bytes, which the message bridge and the scheme handler
// move far more slowly:
//   __quillstoneNative.readFile(path) -> Uint8Array    (the file-system
//       plugin's whole-file read, same scope: below the user's home folder;
//       the array can be moved to a worker)
//   __quillstoneNative.readFileWithMd5(path) -> {bytes, md5}  (the same read,
//       with the MD5 digest of the bytes as 32 lower-case hex digits, taken
//       in the same pass)
//   __quillstoneNative.readFileRanges(path, [offset, length, ...]) ->
//       {bytes, size}  (ranges of the file in one call: for each, the bytes
//       from `offset` on, at most `length` of them, one range after another,
//       and the file's size at that moment; same scope and file kinds as the
//       whole-file read; an offset past the end is refused, a length past it
//       ends at the last byte; the array can be moved to a worker)
//   __quillstoneNative.stageBytes(u8) -> token         (writes the bytes to
//       the window's private staging folder; a call argument {"$staged":
//       token} then stands for them)
//   __quillstoneNative.call(id, text) -> bool            (sends one call, the
//       JSON text of {cmd, args}, straight to the app's reader thread;
//       false when the channel is not open)
//   __quillstoneNative.onReply(fn)                       (fn(id, error, text)
//       for each reply, delivered in this process's main loop, a long text
//       as a Uint8Array of its UTF-8 bytes; fn(0, true, "") once when the
//       channel closes)
// Nothing is exposed to any other page.
#include "shell/fs_scope.hpp"
#include "shell/path_text.hpp"
#include "shell/frames.hpp"
#include "shell/limits.hpp"
#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>
#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string g_home;
std::string g_stage_dir;

constexpr const char* kOrigin = "app://localhost/";

std::string errno_text(int err) { return qs::os_error_text(err); }

// The fresh array of a large file is faulted in 2 MiB pages where the
// system allows them: a fault per 4 KiB page costs more than the read itself.
void advise_huge_pages(char* data, std::size_t size) {
    constexpr std::uintptr_t huge = 2u << 20;
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The MD5 digest of a buffer while it is being filled: a thread of its own
// hashes what the read has put in so far, so the digest needs no second pass
// over the bytes and adds little to the time of the read.
class Md5Pass {
public:
    explicit Md5Pass(const char* data) : data_(reinterpret_cast<const unsigned char*>(data)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Md5Pass() { stop(); }
    // `total` bytes from the start of the buffer are in place.
    void filled(std::size_t total) {
        {
            std::lock_guard g(mutex_);
            filled_ = total;
        }
        cv_.notify_one();
    }
    // The digest of the first `total` bytes (all of them filled).
    std::string finish(std::size_t total) {
        filled(total);
        stop();
        return hex_;
    }
    // The digest of bytes already in memory, on the calling thread.
    static std::string of(const void* data, std::size_t size) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (!EVP_Digest(data, size, md, &n, EVP_md5(), nullptr)) return {};
        return to_hex(md, n);
    }

private:
    static std::string to_hex(const unsigned char* md, unsigned int n) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < n; ++i) {
            out += digits[md[i] >> 4];
            out += digits[md[i] & 15];
        }
        return out;
    }
    void stop() {
        {
            std::lock_guard g(mutex_);
            closed_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    void run() {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        std::size_t done = 0;
        for (;;) {
            std::size_t upto;
            bool last;
            {
                std::unique_lock lk(mutex_);
                cv_.wait(lk, [&] { return closed_ || filled_ > done; });
                upto = filled_;
                last = closed_;
            }
            if (ok && upto > done) ok = EVP_DigestUpdate(ctx, data_ + done, upto - done);
            done = upto;
            if (last) break;
        }
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (ok && EVP_DigestFinal_ex(ctx, md, &n)) hex_ = to_hex(md, n);
        EVP_MD_CTX_free(ctx);
    }

    const unsigned char* data_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t filled_ = 0;
    bool closed_ = false;
    std::string hex_;
    std::thread thread_;
};

// Bytes are read in pieces of this size when they are hashed on the way.
constexpr std::size_t kHashPiece = 2u << 20;

// A plain read goes piece by piece through one small scratch array, whose
// memory is lent to this code, into an array that the page's own Uint8Array
// constructor allocated and that native code never touches. JavaScriptCore
// refuses to move an array whose memory was once lent (a move becomes a
// copy, or fails), while the bytes of a document are moved to pdf.js's
// worker: filled this way they go there without a copy of the whole file,
// and the file is held once instead of twice.
constexpr std::size_t kScratchPiece = 4u << 20;

// Clears a pending exception of the context; true when there was one.
bool clear_exception(JSCContext* js) {
    if (!jsc_context_get_exception(js)) return false;
    jsc_context_clear_exception(js);
    return true;
}

// `new Uint8Array(size)` of the page, or null when it cannot be allocated.
JSCValue* new_page_array(JSCContext* js, std::size_t size) {
    g_autoptr(JSCValue) ctor = jsc_context_get_value(js, "Uint8Array");
    g_autoptr(JSCValue) array = jsc_value_constructor_call(ctor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    if (clear_exception(js) || !array || !jsc_value_is_typed_array(array)) return nullptr;
    return g_steal_pointer(&array);
}

// The scratch array and its memory.
struct Scratch {
    JSCValue* array = nullptr;
    char* data = nullptr;
    std::size_t size = 0;

    Scratch(JSCContext* js, std::size_t total) {
        std::size_t want = std::max<std::size_t>(1, std::min(kScratchPiece, total));
        array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, want);
        gsize got = 0;
        data = array ? static_cast<char*>(jsc_value_typed_array_get_data(array, &got)) : nullptr;
        size = data ? got : 0;
    }
    ~Scratch() {
        if (array) g_object_unref(array);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // target.set(the first n bytes of the scratch array, offset)
    bool copy_to(JSCContext* js, JSCValue* target, std::size_t n, std::size_t offset) {
        g_autoptr(JSCValue) piece = n == size
                                        ? JSC_VALUE(g_object_ref(array))
                                        : jsc_value_object_invoke_method(array, "subarray", G_TYPE_DOUBLE, 0.0,
                                                                         G_TYPE_DOUBLE, static_cast<double>(n), G_TYPE_NONE);
        g_autoptr(JSCValue) r = jsc_value_object_invoke_method(target, "set", JSC_TYPE_VALUE, piece, G_TYPE_DOUBLE,
                                                               static_cast<double>(offset), G_TYPE_NONE);
        return !clear_exception(js);
    }

    // The first n bytes of the scratch array = source.subarray(offset, offset + n)
    bool copy_from(JSCContext* js, JSCValue* source, std::size_t offset, std::size_t n) {
        g_autoptr(JSCValue)
            piece = jsc_value_object_invoke_method(source, "subarray", G_TYPE_DOUBLE, static_cast<double>(offset),
                                                   G_TYPE_DOUBLE, static_cast<double>(offset + n), G_TYPE_NONE);
        g_autoptr(JSCValue) r = jsc_value_object_invoke_method(array, "set", JSC_TYPE_VALUE, piece, G_TYPE_NONE);
        return !clear_exception(js);
    }
};

// A page array holding a copy of the bytes, or null when out of memory.
JSCValue* page_array_of(JSCContext* js, const char* bytes, std::size_t size) {
    g_autoptr(JSCValue) out = new_page_array(js, size);
    if (!out) return nullptr;
    Scratch scratch(js, size);
    for (std::size_t done = 0; done < size;) {
        std::size_t n = std::min(scratch.size, size - done);
        if (n == 0) break;
        std::memcpy(scratch.data, bytes + done, n);
        if (!scratch.copy_to(js, out, n, done)) return nullptr;
        done += n;
    }
    return g_steal_pointer(&out);
}

// What the read of a regular file of a known size came to: its array when
// every byte was read, or the error of a failed read; neither when the file
// changed size meanwhile (or the array could not be made), and the caller
// reads it as a stream instead.
struct SizedRead {
    JSCValue* array = nullptr;
    int err = 0;
};

// Whether the file has nothing after its first `size` bytes.
bool ends_at(int fd) {
    char extra;
    return ::read(fd, &extra, 1) <= 0;
}

// A plain read: through the scratch array into a page array (see above).
SizedRead read_into_page_array(JSCContext* js, int fd, std::size_t expected) {
    SizedRead r;
    g_autoptr(JSCValue) out = new_page_array(js, expected);
    Scratch scratch(js, expected);
    if (!out || (scratch.size == 0 && expected > 0)) return r;
    std::size_t used = 0;
    bool copied = true;
    while (used < expected) {
        ssize_t n = ::read(fd, scratch.data, std::min(scratch.size, expected - used));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) r.err = errno;
        if (n <= 0) break;
        if (!(copied = scratch.copy_to(js, out, static_cast<std::size_t>(n), used))) break;
        used += static_cast<std::size_t>(n);
    }
    if (!r.err && copied && used == expected && ends_at(fd)) r.array = g_steal_pointer(&out);
    return r;
}

// A read with its digest: straight into an array that JavaScriptCore
// allocates itself (it refuses foreign memory in the web process), hashed
// piece by piece as it fills.
SizedRead read_hashed(JSCContext* js, int fd, std::size_t expected, std::string& md5) {
    SizedRead r;
    g_autoptr(JSCValue) array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, expected);
    gsize size = 0;
    auto* data = static_cast<char*>(array ? jsc_value_typed_array_get_data(array, &size) : nullptr);
    if (!array || (!data && expected > 0) || size != expected) return r;
    advise_huge_pages(data, expected);
    // After the array: its thread has ended before the array is released.
    Md5Pass hash(data);
    std::size_t used = 0;
    while (used < expected) {
        ssize_t n = ::read(fd, data + used, std::min(kHashPiece, expected - used));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) r.err = errno;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        hash.filled(used);
    }
    if (!r.err && used == expected && ends_at(fd)) {
        md5 = hash.finish(used);
        r.array = g_steal_pointer(&array);
    }
    return r;
}

// Throws an Error whose message is `text` whole, NUL characters included
// (the C strings of jsc_context_throw would end at the first one).
void throw_text(JSCContext* js, const std::string& text) {
    if (text.find('\0') == std::string::npos) {
        jsc_context_throw(js, text.c_str());
        return;
    }
    g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
    g_autoptr(JSCValue) message = jsc_value_new_string_from_bytes(js, bytes);
    g_autoptr(JSCValue) thrower = jsc_context_evaluate(js, "(function (m) { throw new Error(m); })", -1);
    g_autoptr(JSCValue) r = jsc_value_function_call(thrower, JSC_TYPE_VALUE, message, G_TYPE_NONE);
}

// Throws `text` whole and answers undefined, the value a refused read returns.
JSCValue* throw_undefined(JSCContext* js, const std::string& text) {
    throw_text(js, text);
    return jsc_value_new_undefined(js);
}

// Opens a file the page names by its carried path, in the scope the window
// grants: the home folder and what the user picked in the open dialog (the
// window writes its grants to the staging folder).
int open_for_page(const std::string& carried, std::string& refused) {
    if (!g_stage_dir.empty()) qs::shell::load_read_grants(g_stage_dir + "/grants");
    return qs::shell::open_in_scope(g_home, qs::paths::to_os(carried), refused);
}

JSCValue* read_file_into(JSCContext* js, const std::string& carried, std::string* md5) {
    const std::string shown = qs::paths::shown_carried(carried);
    std::string refused;
    int fd = open_for_page(carried, refused);
    if (fd < 0) return throw_undefined(js, refused);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        auto expected = static_cast<std::size_t>(st.st_size);
        SizedRead r = md5 ? read_hashed(js, fd, expected, *md5) : read_into_page_array(js, fd, expected);
        if (r.array) {
            ::close(fd);
            return r.array;
        }
        if (r.err) {
            ::close(fd);
            return throw_undefined(js, "读取文件失败: " + shown + ": " + errno_text(r.err));
        }
        ::lseek(fd, 0, SEEK_SET);  // the file changed size while read: read it as a stream
    }
    // Read into a buffer, then into an array that JavaScriptCore allocates
    // itself (it refuses foreign memory in the web process).
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return throw_undefined(js, "读取文件失败: " + shown + ": " + errno_text(err));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!md5) {
        JSCValue* out = page_array_of(js, bytes.data(), bytes.size());
        if (out) return out;
        return throw_undefined(js, "内存不足，无法读取: " + shown);
    }
    g_autoptr(JSCValue) array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, bytes.size());
    gsize size = 0;
    void* data = array ? jsc_value_typed_array_get_data(array, &size) : nullptr;
    if (!data && !bytes.empty()) return throw_undefined(js, "内存不足，无法读取: " + shown);
    if (size == bytes.size() && size > 0) std::memcpy(data, bytes.data(), size);
    if (md5) *md5 = Md5Pass::of(bytes.data(), bytes.size());
    return g_steal_pointer(&array);
}

// The path argument of a read as the page wrote it, NUL characters
// included: the read refuses such a path (as the file-system plugin does)
// instead of reading the file named by the text before the NUL.
std::string path_argument(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return {};
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", data ? size : 0);
}

JSCValue* read_file(JSCValue* path, gpointer user_data) {
    return read_file_into(static_cast<JSCContext*>(user_data), path_argument(path), nullptr);
}

JSCValue* read_file_with_md5(JSCValue* path, gpointer user_data) {
    auto* js = static_cast<JSCContext*>(user_data);
    std::string md5;
    g_autoptr(JSCValue) bytes = read_file_into(js, path_argument(path), &md5);
    if (!jsc_value_is_typed_array(bytes)) return g_steal_pointer(&bytes);  // the read threw
    JSCValue* out = jsc_value_new_object(js, nullptr, nullptr);
    g_autoptr(JSCValue) digest = jsc_value_new_string(js, md5.c_str());
    jsc_value_object_set_property(out, "bytes", bytes);
    jsc_value_object_set_property(out, "md5", digest);
    return out;
}

// Offsets and lengths arrive as JavaScript numbers: whole, not negative,
// and exact (below 2^53).
bool whole_number(double v, std::uint64_t& out) {
    if (!(v >= 0 && v <= 9007199254740992.0) || v != static_cast<double>(static_cast<std::uint64_t>(v))) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
}

// The scratch array of the range reads, kept for the page's context: pdf.js
// asks for many small ranges, and a scratch array of each call's own would
// leave that much garbage behind every time.
constexpr std::size_t kRangeScratch = 1u << 20;
struct RangeScratch {
    JSCContext* js = nullptr;
    std::unique_ptr<Scratch> scratch;
};
RangeScratch g_range_scratch;

Scratch& range_scratch(JSCContext* js) {
    if (g_range_scratch.js != js || !g_range_scratch.scratch || g_range_scratch.scratch->size == 0) {
        g_range_scratch.scratch.reset();
        g_range_scratch.scratch = std::make_unique<Scratch>(js, kRangeScratch);
        g_range_scratch.js = js;
    }
    return *g_range_scratch.scratch;
}

// One part of a file as the page asks for it.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Parts of one file, read in one call, opened anew for each call: every read
// passes the same scope check as the whole-file read, and no descriptor
// outlives the call. Their bytes come one after another in one page array,
// each part cut at the end of the file; an offset past the end refuses the
// call. The parts are gathered in the scratch array and copied on from it
// when it is full, so many small parts cost few calls into the page's code.
JSCValue* read_spans(JSCContext* js, const std::string& carried, const std::vector<Span>& spans) {
    const std::string shown = qs::paths::shown_carried(carried);
    std::string refused;
    int fd = open_for_page(carried, refused);
    if (fd < 0) return throw_undefined(js, refused);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return throw_undefined(js, "读取文件失败: " + shown + ": " + errno_text(err));
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    // The sum stops at a bound no array reaches (refused below as out of memory).
    constexpr std::uint64_t kTooMuch = SIZE_MAX / 2;
    std::uint64_t total = 0;
    for (const Span& s : spans) {
        if (s.offset > size) {
            ::close(fd);
            return throw_undefined(js, "读取文件失败: " + shown + ": 位置 " + std::to_string(s.offset) +
                                           " 超出文件末尾（文件共 " + std::to_string(size) + " 字节）");
        }
        std::uint64_t part = std::min(s.length, size - s.offset);
        total = part >= kTooMuch - total ? kTooMuch : total + part;
    }
    g_autoptr(JSCValue) out = total < kTooMuch ? new_page_array(js, static_cast<std::size_t>(total)) : nullptr;
    Scratch& scratch = range_scratch(js);
    if (!out || (scratch.size == 0 && total > 0)) {
        ::close(fd);
        return throw_undefined(js, "内存不足，无法读取: " + shown);
    }
    std::size_t copied = 0;  // bytes already in the page array
    std::size_t held = 0;    // bytes waiting in the scratch array
    int err = 0;
    bool ok = true;
    for (const Span& s : spans) {
        auto want = static_cast<std::size_t>(std::min(s.length, size - s.offset));
        for (std::size_t got = 0; ok && got < want;) {
            if (held == scratch.size) {
                ok = scratch.copy_to(js, out, held, copied);
                copied += held;
                held = 0;
                continue;
            }
            ssize_t n = ::pread(fd, scratch.data + held, std::min(scratch.size - held, want - got),
                                static_cast<off_t>(s.offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                ok = false;  // a file cut short while read ends the read early
                break;
            }
            held += static_cast<std::size_t>(n);
            got += static_cast<std::size_t>(n);
        }
        if (!ok) break;
    }
    if (ok && held > 0) ok = scratch.copy_to(js, out, held, copied);
    ::close(fd);
    if (!ok) {
        return throw_undefined(
            js, "读取文件失败: " + shown + ": " + (err ? errno_text(err) : std::string("文件在所读范围之前结束")));
    }
    JSCValue* result = jsc_value_new_object(js, nullptr, nullptr);
    g_autoptr(JSCValue) file_size = jsc_value_new_number(js, static_cast<double>(size));
    jsc_value_object_set_property(result, "bytes", out);
    jsc_value_object_set_property(result, "size", file_size);
    return result;
}

// readFileRanges(path, [offset, length, offset, length, ...])
JSCValue* read_file_ranges(JSCValue* path, JSCValue* list, gpointer user_data) {
    auto* js = static_cast<JSCContext*>(user_data);
    const std::string carried = path_argument(path);
    const std::string shown = qs::paths::shown_carried(carried);
    if (!list || !jsc_value_is_array(list))
        return throw_undefined(js, "invalid ranges of file at path: " + shown + ": not an array");
    g_autoptr(JSCValue) count_value = jsc_value_object_get_property(list, "length");
    double count = count_value ? jsc_value_to_double(count_value) : 0;
    std::uint64_t n = 0;
    if (!whole_number(count, n) || n % 2 != 0)
        return throw_undefined(js, "invalid ranges of file at path: " + shown + ": offsets and lengths in pairs");
    // Grown pair by pair: a sparse array of a huge length is refused at its
    // first hole, before anything of its length is allocated.
    std::vector<Span> spans;
    std::uint64_t pair[2] = {0, 0};
    for (std::uint64_t i = 0; i < n; ++i) {
        g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
        bool number = item && jsc_value_is_number(item);
        double v = number ? jsc_value_to_double(item) : -1;
        if (!whole_number(v, pair[i % 2]))
            return throw_undefined(js,
                                   "invalid range of file at path: " + shown + ": offset and length must be whole numbers");
        if (i % 2 == 1) spans.push_back({pair[0], pair[1]});
    }
    return read_spans(js, carried, spans);
}

char* stage_bytes(JSCValue* value, gpointer user_data) {
    auto* js = static_cast<JSCContext*>(user_data);
    if (!jsc_value_is_typed_array(value) || jsc_value_typed_array_get_type(value) != JSC_TYPED_ARRAY_UINT8) {
        jsc_context_throw(js, "stageBytes expects a Uint8Array");
        return nullptr;
    }
    // The bytes are copied out piece by piece through the scratch array:
    // lending the page's own array to native code would cost a copy of it
    // (the first time), and it could no longer be moved to a worker.
    const std::size_t length = jsc_value_typed_array_get_length(value);
    Scratch scratch(js, length);
    if (scratch.size == 0 && length > 0) {
        jsc_context_throw(js, "failed to stage bytes: not enough memory");
        return nullptr;
    }
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::string token = std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd());
    std::string file = g_stage_dir + "/" + token;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        jsc_context_throw(js, ("failed to stage bytes: " + errno_text(errno)).c_str());
        return nullptr;
    }
    auto fail = [&](const std::string& why) {
        ::close(fd);
        ::unlink(file.c_str());
        jsc_context_throw(js, ("failed to stage bytes: " + why).c_str());
        return nullptr;
    };
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = std::min(scratch.size, length - done);
        if (!scratch.copy_from(js, value, done, piece)) return fail("the bytes could not be copied");
        for (std::size_t put = 0; put < piece;) {
            ssize_t n = ::write(fd, scratch.data + put, piece - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(errno_text(n < 0 ? errno : EIO));
            put += static_cast<std::size_t>(n);
        }
        done += piece;
    }
    ::close(fd);
    return g_strdup(token.c_str());
}

// ---- the direct channel to the app (frames as window.cpp describes them)
// The socket never blocks this process's main loop: a call is written as far
// as the socket takes it and the rest waits in the outbox for the socket to
// be writable; while calls wait there, the replies that have arrived are
// read into the inbox, so neither side waits on the other. Replies are
// handed to the page from the main loop only, never inside one of its calls.

using qs::shell::frames::get_u32;
using qs::shell::frames::put_u32;

std::string g_socket_path;
std::string g_socket_token;

struct Channel {
    int fd = -1;
    guint watch = 0;      // readable
    guint out_watch = 0;  // writable, while the outbox holds bytes
    guint idle = 0;       // replies read during a call, handed over from here
    bool peer_gone = false;
    JSCContext* js = nullptr;      // a reference of its own
    JSCValue* listener = nullptr;  // a reference of its own, once set
    std::string inbox;
    std::size_t inbox_at = 0;  // first byte not yet delivered
    std::string outbox;
    std::size_t outbox_at = 0;  // first byte not yet written

    explicit Channel(JSCContext* context) : js(JSC_CONTEXT(g_object_ref(context))) {}
    ~Channel() {
        g_clear_object(&listener);
        g_object_unref(js);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};
Channel* g_channel = nullptr;  // the current page's; a new page gets a new one

void deliver(Channel* c, std::uint32_t id, bool error, const char* text, std::size_t size) {
    if (!c->listener) return;
    // The page's listener may end the page (and this channel) while it runs.
    g_autoptr(JSCContext) js = JSC_CONTEXT(g_object_ref(c->js));
    g_autoptr(JSCValue) r = nullptr;
    if (size >= qs::limits::kBytesReplyFrom) {
        g_autoptr(JSCValue) bytes = jsc_value_new_typed_array(c->js, JSC_TYPED_ARRAY_UINT8, size);
        gsize got = 0;
        void* data = bytes ? jsc_value_typed_array_get_data(bytes, &got) : nullptr;
        if (data && got == size) {
            std::memcpy(data, text, size);
            r = jsc_value_function_call(c->listener, G_TYPE_DOUBLE, static_cast<double>(id), G_TYPE_BOOLEAN,
                                        static_cast<gboolean>(error), JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
            clear_exception(js);
            return;
        }
        clear_exception(js);  // no array of that size: the text goes over as a string below
    }
    if (std::memchr(text, 0, size) == nullptr) {
        // The common case: a text without NUL characters goes over as a C
        // string, without wrapping the number and flag as values first.
        std::string z(text, size);
        r = jsc_value_function_call(c->listener, G_TYPE_DOUBLE, static_cast<double>(id), G_TYPE_BOOLEAN,
                                    static_cast<gboolean>(error), G_TYPE_STRING, z.c_str(), G_TYPE_NONE);
    } else {
        g_autoptr(GBytes) bytes = g_bytes_new(text, size);
        g_autoptr(JSCValue) vtext = jsc_value_new_string_from_bytes(c->js, bytes);
        r = jsc_value_function_call(c->listener, G_TYPE_DOUBLE, static_cast<double>(id), G_TYPE_BOOLEAN,
                                    static_cast<gboolean>(error), JSC_TYPE_VALUE, vtext, G_TYPE_NONE);
    }
    clear_exception(js);  // a listener that threw leaves nothing pending for the page's next native call
}

void close_channel(Channel* c, bool tell) {
    for (guint* s : {&c->watch, &c->out_watch, &c->idle}) {
        if (*s) g_source_remove(*s);
        *s = 0;
    }
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    c->outbox.clear();
    c->outbox_at = 0;
    if (tell) deliver(c, 0, true, "", 0);
}

// Reads what has arrived into the inbox, up to about `most` bytes; false
// once the app has closed the connection.
bool take_arrived(Channel* c, std::size_t most = SIZE_MAX) {
    char buf[65536];
    for (std::size_t taken = 0; taken < most;) {
        ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c->inbox.append(buf, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;  // more may wait: the watch calls again
}

// Hands every whole reply of the inbox to the page; false when the page
// went away meanwhile (the channel is then gone too).
bool deliver_arrived(Channel* c) {
    while (c->inbox.size() - c->inbox_at >= 4) {
        std::uint32_t len = get_u32(c->inbox.data() + c->inbox_at);
        if (c->inbox.size() - c->inbox_at - 4 < len) break;
        const char* f = c->inbox.data() + c->inbox_at + 4;
        c->inbox_at += 4 + len;
        if (len >= 5) deliver(c, get_u32(f), f[4] != 0, f + 5, len - 5);
        if (g_channel != c) return false;
    }
    c->inbox.erase(0, c->inbox_at);
    c->inbox_at = 0;
    return true;
}

enum class Flush { done, waiting, gone };

// Writes what the socket takes of the outbox.
Flush flush_outbox(Channel* c) {
    while (c->outbox_at < c->outbox.size()) {
        ssize_t w = ::send(c->fd, c->outbox.data() + c->outbox_at, c->outbox.size() - c->outbox_at,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            c->outbox_at += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Flush::waiting;
        return Flush::gone;
    }
    c->outbox.clear();
    c->outbox_at = 0;
    return Flush::done;
}

gboolean on_channel_writable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Channel*>(data);
    Flush f = flush_outbox(c);
    if (f == Flush::waiting) return G_SOURCE_CONTINUE;
    c->out_watch = 0;  // this source ends by the return below
    if (f == Flush::gone) close_channel(c, true);
    return G_SOURCE_REMOVE;
}

// Flushes after new bytes were put in the outbox; false when the app is gone.
bool send_outbox(Channel* c) {
    Flush f = flush_outbox(c);
    if (f == Flush::gone) return false;
    if (f == Flush::waiting && !c->out_watch) c->out_watch = g_unix_fd_add(c->fd, G_IO_OUT, on_channel_writable, c);
    return true;
}

gboolean on_channel_ready(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Channel*>(data);
    bool open = take_arrived(c, qs::limits::kReplyReadPerTurn) && !c->peer_gone;
    if (!deliver_arrived(c)) return G_SOURCE_REMOVE;  // the page went away while its reply was handled
    if (open) return G_SOURCE_CONTINUE;
    c->watch = 0;  // this source ends by the return below
    close_channel(c, true);
    return G_SOURCE_REMOVE;
}

gboolean on_channel_idle(gpointer data) {
    auto* c = static_cast<Channel*>(data);
    c->idle = 0;
    bool open = !c->peer_gone;
    if (!deliver_arrived(c)) return G_SOURCE_REMOVE;
    if (!open) close_channel(c, true);
    return G_SOURCE_REMOVE;
}

Channel* open_channel(JSCContext* js) {
    auto* c = new Channel(js);
    if (g_socket_path.empty()) return c;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd >= 0 && g_socket_path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, g_socket_path.c_str(), g_socket_path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            c->fd = fd;
            put_u32(c->outbox, static_cast<std::uint32_t>(g_socket_token.size()));
            c->outbox += g_socket_token;
            if (send_outbox(c)) {
                c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_channel_ready, c);
                return c;
            }
            close_channel(c, false);
            return c;
        }
    }
    if (fd >= 0) ::close(fd);
    return c;
}

gboolean channel_call(double id, const char* text, gpointer) {
    Channel* c = g_channel;
    if (!c || c->fd < 0 || !c->listener || !text) return FALSE;
    // A number that is not a whole 1..2^32-1 (NaN passes no comparison) would
    // come back as another call's number, or as 0, which means "closed".
    if (!(id >= 1 && id <= 4294967295.0) || id != std::floor(id)) {
        jsc_context_throw(c->js, "invalid call number");
        return FALSE;
    }
    std::size_t n = std::strlen(text);
    if (n > qs::shell::frames::kMaxCallFrame - 4) {
        jsc_context_throw(c->js, "call too large for the direct channel");
        return FALSE;
    }
    put_u32(c->outbox, static_cast<std::uint32_t>(4 + n));
    put_u32(c->outbox, static_cast<std::uint32_t>(id));
    c->outbox.append(text, n);
    if (!send_outbox(c)) {
        close_channel(c, true);  // part of a frame may be gone: the channel ends here
        return FALSE;
    }
    if (c->outbox.empty()) return TRUE;
    // The app is not taking calls as fast as they come: take its replies
    // meanwhile (it may be waiting to write them), to be handed over once
    // the page's code returns to the main loop.
    std::size_t had = c->inbox.size();
    if (!take_arrived(c)) c->peer_gone = true;
    if ((c->inbox.size() != had || c->peer_gone) && !c->idle) c->idle = g_idle_add(on_channel_idle, c);
    return TRUE;
}

void channel_on_reply(JSCValue* fn, gpointer) {
    Channel* c = g_channel;
    if (!c || !jsc_value_is_function(fn)) return;
    g_set_object(&c->listener, fn);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || std::strncmp(uri, kOrigin, std::strlen(kOrigin)) != 0) return;
    g_autoptr(JSCContext) js = webkit_frame_get_js_context_for_script_world(frame, world);
    g_autoptr(JSCValue) native = jsc_value_new_object(js, nullptr, nullptr);
    g_autoptr(JSCValue) read = jsc_value_new_function(js, "readFile", G_CALLBACK(read_file), g_object_ref(js),
                                                      g_object_unref, JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) stage = jsc_value_new_function(js, "stageBytes", G_CALLBACK(stage_bytes), g_object_ref(js),
                                                       g_object_unref, G_TYPE_STRING, 1, JSC_TYPE_VALUE);
    g_autoptr(JSCValue)
        read_md5 = jsc_value_new_function(js, "readFileWithMd5", G_CALLBACK(read_file_with_md5), g_object_ref(js),
                                          g_object_unref, JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
    jsc_value_object_set_property(native, "readFile", read);
    jsc_value_object_set_property(native, "readFileWithMd5", read_md5);
    g_autoptr(JSCValue)
        read_ranges = jsc_value_new_function(js, "readFileRanges", G_CALLBACK(read_file_ranges), g_object_ref(js),
                                             g_object_unref, JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_value_object_set_property(native, "readFileRanges", read_ranges);
    jsc_value_object_set_property(native, "stageBytes", stage);
    g_range_scratch.scratch.reset();  // it belongs to the former page's context
    g_range_scratch.js = nullptr;
    // A new page: the former page's channel ends (its replies have no one to
    // go to) and this one gets its own.
    if (g_channel) {
        close_channel(g_channel, false);
        delete g_channel;
    }
    g_channel = open_channel(js);
    if (g_channel->fd >= 0) {
        g_autoptr(JSCValue) call = jsc_value_new_function(js, "call", G_CALLBACK(channel_call), nullptr, nullptr,
                                                          G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE, G_TYPE_STRING);
        g_autoptr(JSCValue) on_reply = jsc_value_new_function(js, "onReply", G_CALLBACK(channel_on_reply), nullptr, nullptr,
                                                              G_TYPE_NONE, 1, JSC_TYPE_VALUE);
        jsc_value_object_set_property(native, "call", call);
        jsc_value_object_set_property(native, "onReply", on_reply);
    }
    jsc_context_set_value(js, "__quillstoneNative", native);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* data) {
    const char* home = nullptr;
    const char* stage = nullptr;
    const char* socket = nullptr;
    const char* token = nullptr;
    const char* role = nullptr;
    g_variant_get(const_cast<GVariant*>(data), "(&s&s&s&s&s)", &home, &stage, &socket, &token, &role);
    // The heading scan's process (see window.cpp) is named apart from the
    // window's in the system's process list.
    if (role && std::string_view(role) == "scan") ::prctl(PR_SET_NAME, "quillstone-scan");
    g_socket_path = socket ? socket : "";
    g_socket_token = token ? token : "";
    g_home = home ? home : "";
    g_stage_dir = stage ? stage : "";
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
