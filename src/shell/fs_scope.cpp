#include "shell/fs_scope.hpp"

#include <filesystem>

namespace qs::shell {

std::string resolve_in_scope(const std::string& home, const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return {};
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(path, ec);
    if (ec || real.empty()) return {};
    auto base = std::filesystem::weakly_canonical(home, ec);
    if (ec || base.empty()) return {};
    std::string r = real.string();
    std::string h = base.string();
    if (h == "/") return r.size() > 1 ? r : std::string();
    if (r.size() <= h.size() + 1 || r.compare(0, h.size(), h) != 0 || r[h.size()] != '/') return {};
    return r;
}

}  // namespace qs::shell
