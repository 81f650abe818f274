/*
 * Converts paths between the system's bytes, the carried form and a form for reading.
 * utf8_sequence is the one judge of well-formed UTF-8: to_carried copies what it accepts and
 * escapes a single byte where it refuses, and shown_path uses it to find the parts that need GBK
 * decoding. to_os and has_escape share escape_at, so both agree on which NULs start an escape.
 */
#include "shell/path_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <vector>

namespace qs::paths {

std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
    // Past the end this yields 0x100, above either upper bound, so a sequence cut short fails like
    // one with a wrong byte: for E4 BD at the end of s, the test fails at k = 2 and bad becomes 2.
    auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u; };
    unsigned b0 = at(0);
    if (b0 < 0x80) return 1;
    std::size_t need;
    // The second byte has narrower bounds after four lead bytes: E0 and F0 shut out overlong
    // forms, ED the surrogates, and F4 values above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        if (bad) *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        unsigned b = at(k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            if (bad) *bad = k;
            return 0;
        }
    }
    return need + 1;
}

namespace {

bool well_formed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of the escape at carried[i] (a NUL), or -1 when none starts there.
int escape_at(std::string_view carried, std::size_t i) {
    if (carried[i] != '\0' || i + 2 >= carried.size()) return -1;
    int hi = hex_value(carried[i + 1]), lo = hex_value(carried[i + 2]);
    // A high digit below 8 would mean an ASCII byte, which to_carried never escapes. The digits C4
    // give 12 * 16 + 4 = 196.
    if (hi < 8 || lo < 0) return -1;
    return hi * 16 + lo;
}

// One part of a path that is not well-formed UTF-8, decoded as GBK.
std::string gbk_shown(std::string_view part) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("GBK", &status);
    if (U_FAILURE(status) || !conv) {
        // Without a GBK converter the well-formed sequences stay and each remaining byte becomes
        // U+FFFD.
        std::string out;
        for (std::size_t i = 0; i < part.size();) {
            std::size_t n = utf8_sequence(part, i);
            out += n ? std::string(part.substr(i, n)) : std::string("\xEF\xBF\xBD");
            i += n ? n : 1;
        }
        return out;
    }
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    std::vector<UChar> units(part.size() * 2 + 4);
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), part.data(),
                              static_cast<int32_t>(part.size()), &status);
    ucnv_close(conv);
    if (U_FAILURE(status)) return std::string(part.size(), '?');
    // ICU's GBK stands in U+001A for a byte it cannot map; shown as U+FFFD.
    for (int32_t k = 0; k < n; ++k) {
        if (units[k] == 0x1A) units[k] = 0xFFFD;
    }
    // One UTF-16 unit needs at most three bytes of UTF-8; a surrogate pair needs four for its two
    // units.
    std::string out(static_cast<std::size_t>(n) * 3 + 4, '\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, units.data(), n, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(part.size(), '?');
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace

std::string to_carried(std::string_view os) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(os.size());
    for (std::size_t i = 0; i < os.size();) {
        std::size_t n = utf8_sequence(os, i);
        if (n) {
            out.append(os.substr(i, n));
            i += n;
            continue;
        }
        // Just one byte is escaped before the scan resumes, so the bytes after it are judged anew:
        // E4 BD followed by "a" gives two escapes and then a plain "a".
        auto b = static_cast<unsigned char>(os[i]);
        out += '\0';
        out += kHex[b >> 4];
        out += kHex[b & 15];
        ++i;
    }
    return out;
}

std::string to_os(std::string_view carried) {
    if (carried.find('\0') == std::string_view::npos) return std::string(carried);
    std::string out;
    out.reserve(carried.size());
    for (std::size_t i = 0; i < carried.size();) {
        int b = escape_at(carried, i);
        if (b >= 0) {
            out += static_cast<char>(b);
            i += 3;
        } else {
            out += carried[i++];
        }
    }
    return out;
}

bool has_escape(std::string_view carried) {
    for (std::size_t i = carried.find('\0'); i != std::string_view::npos; i = carried.find('\0', i + 1)) {
        if (escape_at(carried, i) >= 0) return true;
    }
    return false;
}

std::string shown_path(std::string_view os) {
    if (well_formed(os)) return std::string(os);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        // Cutting at raw "/" bytes cannot split a GBK character, whose second byte is 0x40 or
        // higher while "/" is 0x2F. Each part is judged alone, so a UTF-8 folder above a GBK name
        // keeps its text.
        std::size_t end = os.find('/', start);
        std::string_view part = os.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += well_formed(part) ? std::string(part) : gbk_shown(part);
        if (end == std::string_view::npos) break;
        out += '/';
        start = end + 1;
    }
    return out;
}

}  // namespace qs::paths
