// The page's binary call channel: a POST of one framed body to /__ipc/invoke.
// Frame: u32 LE length of a JSON header {"cmd": name, "args": {...}}, the
// header, then each blob as a u64 LE length and its bytes. In the header a
// value {"$bytes": i} stands for blob i; it is decoded into a binary node, so
// commands see an array of byte values without a JSON text of numbers.
// The reply carries X-Quillstone-Reply: "json" (JSON text), "error" (the
// error text) or "binary" (raw bytes); an error also carries its kind in
// X-Quillstone-Error-Kind (error_kind_name).
#pragma once

#include "shell/app.hpp"

#include <string>
#include <string_view>

namespace qs::shell {

inline constexpr std::string_view kIpcPath = "/__ipc/invoke";
inline constexpr std::string_view kReplyHeader = "X-Quillstone-Reply";
inline constexpr std::string_view kErrorKindHeader = "X-Quillstone-Error-Kind";

// Decodes a framed body into the call's name and arguments (and the argument
// error it is refused with, see parse_call); throws std::invalid_argument on
// a malformed frame. The reply function is left empty.
Invocation decode_ipc_frame(std::string_view body);
// Same, consuming the body so blobs are moved rather than copied.
Invocation decode_ipc_frame(std::vector<std::uint8_t>&& body);

// "json", "error" or "binary".
const char* reply_kind(const Reply& r);

}  // namespace qs::shell
