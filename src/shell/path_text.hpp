// Paths as the page, the replies and the database carry them.
//
// To the system a path is a string of bytes: a name made on Chinese Windows
// and unpacked here is often GBK, a name may hold a Latin-1 byte, a line
// break, anything but NUL and "/". JSON strings, the page's strings and
// SQLite TEXT hold Unicode text, and nlohmann-json refuses ill-formed UTF-8.
//
// The carried form of a path is its bytes where they are well-formed UTF-8,
// and, for each byte of an ill-formed sequence, a NUL character followed by
// that byte in two upper-case hex digits: the GBK name C4 E3 BA C3 ".pdf" is
// carried as "\0C4\0E3\0BA\0C3.pdf". Only bytes 80-FF are ever escaped.
//  - No path the system can name holds a NUL byte, so an escape never
//    stands for a real name; a well-formed UTF-8 path (every path stored
//    before this form existed) is its own carried form, unchanged.
//  - "/" is never escaped: a carried path splits and joins at "/" as its
//    bytes do, and a carried folder + "/" + a carried name is the carried
//    form of the joined path.
//  - A NUL that does not start an escape is left as it is by to_os, so the
//    rules that refuse a NUL in a path still refuse it.
// The one place the carried form becomes the system's path is to_os; the
// page has its own decoder (frontend/src/api/paths.ts). The shown form
// (shown_path) is for messages and labels only and never opens a file.
#pragma once

#include <string>
#include <string_view>

namespace qs::paths {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are ill-formed; `bad`, when given, then receives the length of the maximal
// subpart a replacement character stands for (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad = nullptr);

// The carried form of the system's path `os`.
std::string to_carried(std::string_view os);
// The system's path of the carried form `carried`.
std::string to_os(std::string_view carried);
// Whether `carried` holds an escape (a path that is not well-formed UTF-8).
bool has_escape(std::string_view carried);

// The system's path `os` for a person to read: each "/"-separated part as
// UTF-8 when it is well-formed, else decoded as GBK (bytes GBK cannot read
// become U+FFFD). Always well-formed UTF-8.
std::string shown_path(std::string_view os);
// The same for a carried path.
inline std::string shown_carried(std::string_view carried) { return shown_path(to_os(carried)); }

}  // namespace qs::paths
