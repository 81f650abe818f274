// The file names under which a computed package's entries are exported.
#pragma once

#include <string>
#include <string_view>

namespace qs::commands {

// Each double quote, asterisk, slash, colon, less-than, greater-than,
// question mark, backslash and vertical bar, and each control character
// (C0, DEL, C1), becomes "_".
std::string sanitize_file_name(std::string_view name);

// The export file name of a whole document and of a chapter of it.
std::string document_export_file_name(std::string_view file_name);
std::string section_export_file_name(std::string_view file_name, std::string_view section_name);

}  // namespace qs::commands
