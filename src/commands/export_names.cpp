// The export file names of the entries of a computed package.
#include "commands/export_names.hpp"

#include "commands/unicode_text.hpp"

namespace qs::commands {

std::string sanitize_file_name(std::string_view name) {
    std::string out = replace_control_characters(name);
    for (char& c : out) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

namespace {

// White space at both ends goes before the unsafe characters are replaced,
// so that a tab or line break around a name is dropped, not kept as "_".
std::string clean_part(std::string_view text) { return sanitize_file_name(trim_white_space(text)); }

// The file name's last component ('/' and '\' both separate) without its
// last extension; a leading dot alone is no extension. Empty when there is
// no such stem.
std::string_view file_stem(std::string_view file_name) {
    std::string_view path = file_name;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    auto sep = path.find_last_of("/\\");
    std::string_view component = sep == std::string_view::npos ? path : path.substr(sep + 1);
    if (component == "." || component == "..") return {};
    auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return component;
    return component.substr(0, dot);
}

}  // namespace

std::string document_export_file_name(std::string_view file_name) { return clean_part(file_name); }

std::string section_export_file_name(std::string_view file_name, std::string_view section_name) {
    std::string_view stem = file_stem(file_name);
    if (stem.empty()) stem = file_name;
    return clean_part(stem) + " - " + clean_part(section_name) + ".pdf";
}

}  // namespace qs::commands
