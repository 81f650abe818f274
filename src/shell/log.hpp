// The process-wide logger: standard output and one rotating file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace qs::log {

enum class Level { Error, Warn, Info, Debug, Trace };

const char* level_name(Level level);

struct Config {
    std::FILE* console = stdout;  // the console target; nullptr: none
    std::filesystem::path file;   // empty: no file target
    std::uintmax_t max_file_size = 40000;
};

// Installs the logger; records written before this call are dropped.
void install(const Config& config);
// Removes the logger (tests); later records are dropped again.
void uninstall();
bool installed();

// Formats "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" for the given time;
// control characters of the target and the message are escaped ("\n",
// "\r", "\t", "\x1b"), so each record is one line.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view message);

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::Debug, target, m); }

}  // namespace qs::log
