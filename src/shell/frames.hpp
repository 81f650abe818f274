// The frames of the page's direct channel between the web process's helper
// and the app (see window.cpp): little-endian 32-bit numbers, whole sends.
#pragma once

#include "shell/limits.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace qs::shell::frames {

// The longest call frame the app reads (see limits.hpp).
using limits::kMaxCallFrame;

inline void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t get_u32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Sends all `n` bytes; false when the other side has gone.
inline bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace qs::shell::frames
