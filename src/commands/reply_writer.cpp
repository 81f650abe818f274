/*
 * Appends integers and strings to the writer's buffer as JSON text and keeps the remembered reply
 * size of each list. A string is first scanned for valid UTF-8: valid text is copied in runs with
 * escapes between them, anything else goes through the JSON serialiser. Both value functions share
 * comma_ with the header's calls: it is set once a value is written, so the next element puts its
 * comma first.
 */
#include "commands/reply_writer.hpp"

#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qs::commands {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF): exactly what the JSON serialiser accepts as is.
bool valid_utf8(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t left = static_cast<std::size_t>(end - p);
        // C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so as
        // lead bytes they all reach the final return false.
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            if (c == 0xE0 && p[1] < 0xA0) return false;  // overlong
            if (c == 0xED && p[1] > 0x9F) return false;  // surrogate
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return false;
            if (c == 0xF0 && p[1] < 0x90) return false;  // overlong
            if (c == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// Looks the hint up by address, not by the text behind it. Entries are never erased, so the
// reference can be kept; the mutex covers the lookup alone and later loads and stores rely on the
// atomic.
ReplySizeHint& reply_size_hint(const void* key) {
    static std::mutex mutex;
    static std::unordered_map<const void*, std::unique_ptr<ReplySizeHint>> hints;
    std::lock_guard lock(mutex);
    auto& h = hints[key];
    if (!h) h = std::make_unique<ReplySizeHint>(0);
    return *h;
}

void ReplyWriter::value(std::int64_t v) {
    if (comma_) out_ += ',';
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    comma_ = true;
}

void ReplyWriter::value(std::string_view v) {
    if (comma_) out_ += ',';
    comma_ = true;
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    const auto* end = p + v.size();
    if (!valid_utf8(p, end)) {
        // Replacement characters are placed as the serialiser places them.
        out_ += dump_json(ojson(std::string(v)));
        return;
    }
    out_ += '"';
    // Start of the bytes not yet copied. For a"b the loop appends a, then the escaped quote, and
    // the append after the loop adds b.
    const auto* run = p;
    for (; p < end; ++p) {
        unsigned char c = *p;
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        run = p + 1;
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out_.append(esc, sizeof esc);
                break;
            }
        }
    }
    out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
    out_ += '"';
}

}  // namespace qs::commands
