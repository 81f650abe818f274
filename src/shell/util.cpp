#include "shell/util.hpp"

#include <pwd.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

namespace qs {

std::string os_error_text(int err) {
    if (err == kNotRegularFile) return "Not a regular file";
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* text = c_locale ? strerror_l(err, c_locale) : "Unknown error";
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string utc_timestamp(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string utc_timestamp() { return utc_timestamp(static_cast<std::int64_t>(std::time(nullptr))); }

static std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

static std::filesystem::path xdg(const char* var, const std::filesystem::path& fallback) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;  // relative values are ignored, as the XDG rules say
    return fallback;
}

UserDirs user_dirs(std::string_view id) {
    UserDirs d;
    d.home = home_dir();
    d.config = xdg("XDG_CONFIG_HOME", d.home / ".config") / std::string(id);
    d.data = xdg("XDG_DATA_HOME", d.home / ".local" / "share") / std::string(id);
    d.logs = d.data / "logs";
    return d;
}

}  // namespace qs
