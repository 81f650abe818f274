// JSON helpers shared by the shell and the commands.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

using json = nlohmann::json;           // arguments (key order irrelevant)
using ojson = nlohmann::ordered_json;  // replies (keys in record field order)

// Parses one request text. Arrays of 256 or more byte values (integers 0..255)
// are stored as a single binary node instead of one node per element, so a
// large `data` payload never becomes a DOM of millions of numbers.
// Containers may nest at most kMaxJsonDepth levels (the outermost value is
// level 1); a deeper text is refused, so no later walk over the DOM (copies,
// replies, substitutions) can exhaust a thread's stack.
// Throws std::invalid_argument on malformed input.
inline constexpr std::size_t kMaxJsonDepth = 256;
json parse_compact(std::string_view text);

// A call envelope {"cmd": ..., "args": ..., ...} parsed as parse_compact does,
// except that a value below the top-level "args" which cannot be taken (a
// container nested past the limit, a string holding a lone surrogate escape)
// does not refuse the whole text: the call is then answered with the shell's
// argument error for that argument, as any other undecodable value is.
struct ParsedCall {
    json root;
    std::string fault_key;     // key of the refused member of "args" ("args" when args is an array); empty: none
    std::string fault_reason;  // the reader's description
};
// Throws std::invalid_argument (the reader's description) for a malformed
// text or a fault outside "args" or not below one of its keys.
ParsedCall parse_call(std::string_view text);

// Serialises a reply; invalid UTF-8 is replaced rather than throwing.
std::string dump_json(const ojson& value);
std::string dump_json(const json& value);

template <class T>
ojson opt_json(const std::optional<T>& v) {
    if (!v) return nullptr;
    return ojson(*v);
}

}  // namespace qs
