// Small platform helpers: OS error texts, UTC time stamps, per-user folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qs {

// The error in Chinese, the system's own English (C locale) text and its
// number after it in parentheses, "磁盘空间不足（No space left on device, os
// error 28）", whatever locale the GUI toolkit has set.
inline constexpr int kNotRegularFile = -1;  // a FIFO, socket or device where a file is wanted
std::string os_error_text(int err);

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string utc_timestamp();
std::string utc_timestamp(std::int64_t unix_seconds);

// Per-user folders of the application (XDG base directories).
struct UserDirs {
    std::filesystem::path config;  // holds quillstone.db
    std::filesystem::path data;    // web view storage
    std::filesystem::path logs;    // Quillstone.log
    std::filesystem::path home;
};
UserDirs user_dirs(std::string_view bundle_identifier);

}  // namespace qs
