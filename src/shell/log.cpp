/*
 * Turns log calls into single-line records and appends them to the console and to one size-limited
 * file. The current logger sits behind an atomic pointer: write loads it without a lock, builds
 * the line, and then takes that logger's own mutex for output and rotation. install and uninstall
 * swap the pointer under a separate mutex, then take the old logger's mutex before closing its
 * descriptor, so an output in progress finishes first.
 */
#include "shell/log.hpp"

#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qs::log {
namespace {

struct Logger {
    std::mutex mutex;
    Config config;
    int fd = -1;
    // Bytes in the file as counted here: taken from fstat on opening, then raised per record, so
    // the rotation test in write needs no system call.
    std::uintmax_t size = 0;
};

std::atomic<Logger*> g_logger{nullptr};
std::mutex g_install_mutex;
// Replaced loggers stay allocated: another thread may still be writing
// through one it loaded before the swap.
std::vector<std::unique_ptr<Logger>> g_retired;

void open_file(Logger& l) {
    if (l.config.file.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(l.config.file.parent_path(), ec);
    l.fd = ::open(l.config.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    l.size = (l.fd >= 0 && ::fstat(l.fd, &st) == 0) ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Repeats write(2), which may take fewer bytes than asked: of 100 bytes, a first call taking 60
// leaves 40 for the next. An error or a zero result ends the loop and drops the rest of the
// record.
void write_all(int fd, const std::string& s) {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Appends `s` with its control characters escaped, so that a value taken
// from a call (a newline, a carriage return) cannot forge a record.
void append_escaped(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
        if (u >= 0x20 && u != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
}

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

void install(const Config& config) {
    std::lock_guard g(g_install_mutex);
    auto* l = new Logger;
    l->config = config;
    open_file(*l);
    Logger* old = g_logger.exchange(l);
    if (old) {
        std::lock_guard lg(old->mutex);
        if (old->fd >= 0) ::close(old->fd);
        old->fd = -1;
    }
    if (old) g_retired.emplace_back(old);
}

void uninstall() {
    std::lock_guard g(g_install_mutex);
    Logger* old = g_logger.exchange(nullptr);
    if (old) {
        std::lock_guard lg(old->mutex);
        if (old->fd >= 0) ::close(old->fd);
        old->fd = -1;
    }
    if (old) g_retired.emplace_back(old);
}

bool installed() { return g_logger.load() != nullptr; }

std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view message) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // The stamp is in UTC, not local time.
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
    std::string line;
    line.reserve(40 + target.size() + message.size());
    line += stamp;
    line += '[';
    append_escaped(line, target);
    line += "][";
    line += level_name(level);
    line += "] ";
    append_escaped(line, message);
    line += '\n';
    return line;
}

void write(Level level, std::string_view target, std::string_view message) {
    Logger* l = g_logger.load();
    if (!l) return;
    std::string line = format_line(static_cast<std::int64_t>(std::time(nullptr)), target, level, message);
    std::lock_guard g(l->mutex);
    if (l->config.console) {
        std::fwrite(line.data(), 1, line.size(), l->config.console);
        std::fflush(l->config.console);
    }
    if (l->config.file.empty()) return;
    // A record that would pass the limit starts the file afresh: with a limit of 40000, 39950
    // bytes held and a 60-byte line, 40010 is too many, so the file is deleted together with its
    // old records. The size > 0 test lets a line longer than the limit still go into an empty
    // file.
    if (l->fd >= 0 && l->size > 0 && l->size + line.size() > l->config.max_file_size) {
        ::close(l->fd);
        l->fd = -1;
        ::unlink(l->config.file.c_str());
        open_file(*l);
    }
    if (l->fd < 0) open_file(*l);
    if (l->fd < 0) return;
    write_all(l->fd, line);
    l->size += line.size();
}

}  // namespace qs::log
