// Unicode text helpers of the section and classification modules: trimming
// by the White_Space property and full lower-casing (ICU, root locale).
#pragma once

#include <string>
#include <string_view>

namespace qs::commands {

// The text without the characters of the Unicode White_Space property at
// both ends (the ideographic space U+3000 included).
std::string_view trim_white_space(std::string_view text);

// Whether nothing is left of the text after trim_white_space.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The text with each control character (C0, DEL and C1, U+0080..U+009F)
// replaced by "_", as in every name the system computes.
std::string replace_control_characters(std::string_view text);

// The Unicode lower-case mapping of the whole text (full mapping, so one
// character may become several).
std::string unicode_lower(std::string_view text);

}  // namespace qs::commands
