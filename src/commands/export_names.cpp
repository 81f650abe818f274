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

// A file name may hold 255 bytes; a stored name shown from GBK bytes, or
// with a chapter's name added, may be longer. `head` is cut at a character
// boundary so that `head` + `tail` fits (the tail alone is cut too if it must).
constexpr std::size_t kNameBytes = 255;
std::string fit_name(std::string head, std::string tail) {
    auto cut = [](std::string& s, std::size_t room) {
        if (s.size() <= room) return;
        std::size_t n = room;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s.resize(n);
    };
    if (tail.size() > kNameBytes) cut(tail, kNameBytes);
    cut(head, kNameBytes - tail.size());
    return head + tail;
}

}  // namespace

std::string document_export_file_name(std::string_view file_name) {
    std::string name = clean_part(file_name);
    if (name.size() <= kNameBytes) return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) return fit_name(name, "");
    return fit_name(name.substr(0, dot), name.substr(dot));
}

std::string section_export_file_name(std::string_view file_name, std::string_view section_name) {
    std::string_view stem = file_stem(file_name);
    if (stem.empty()) stem = file_name;
    std::string head = clean_part(stem);
    std::string tail = " - " + clean_part(section_name) + ".pdf";
    if (head.size() + tail.size() <= kNameBytes) return head + tail;
    // The chapter's name is what tells the files apart: the stem gives way first.
    return fit_name(std::move(head), std::move(tail));
}

}  // namespace qs::commands
