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
// Throws std::invalid_argument on malformed input.
json parse_compact(std::string_view text);

// Serialises a reply; invalid UTF-8 is replaced rather than throwing.
std::string dump_json(const ojson& value);
std::string dump_json(const json& value);

template <class T>
ojson opt_json(const std::optional<T>& v) {
    if (!v) return nullptr;
    return ojson(*v);
}

}  // namespace qs
