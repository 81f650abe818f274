// The backend's limits, in one place. Those the page relies on are printed
// by `quillstone-headless --limits` and compared with the page's own module
// of limits (frontend/src/limits.ts) by the contract test, so a change here
// that the page does not follow fails that test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qs::limits {

// ---- the direct channel (window.cpp, webext.cpp)

// The longest call frame the app reads (call number and JSON text; bytes
// travel as staged files, not in the text). The web process's module sends
// no longer one: the page takes the message bridge for a call this large
// (its MAX_DIRECT_TEXT is the longest text it sends on the channel).
inline constexpr std::uint32_t kMaxCallFrame = 64u << 20;
// Connections served at once: a web process of the window, and room for its
// reload.
inline constexpr std::size_t kMaxDirectLinks = 4;
// Connections that have not sent their token yet, and how long one may be
// silent before it is closed.
inline constexpr std::size_t kMaxPendingLinks = 8;
inline constexpr auto kTokenDeadline = std::chrono::seconds(2);
// The web process's module reads at most this much of the replies in one
// turn of its main loop, so that a long reply arriving leaves the loop's
// other sources of the same priority (input, WebKit's own messages) their
// turns in between.
inline constexpr std::size_t kReplyReadPerTurn = 1u << 20;
// A reply at least this long reaches the page as its UTF-8 bytes, which the
// page decodes: making a JavaScript string of megabytes in the module takes
// several times as long as the page's TextDecoder does.
inline constexpr std::size_t kBytesReplyFrom = 64u << 10;

// ---- the framed POST of quillstone-headless --http (http_server.cpp)

inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = std::size_t(1) << 31;

// ---- the command table (command_table.cpp)

// The longest argument list a command may declare, the most failure texts
// of its own and the most shared lists of failure texts it may name.
inline constexpr std::size_t kMaxArgs = 10;
inline constexpr std::size_t kMaxTexts = 20;
inline constexpr std::size_t kMaxTextLists = 6;

}  // namespace qs::limits
