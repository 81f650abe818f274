#include "app/http_server.hpp"

#include <cstdio>

namespace qs::app {

int serve_http(shell::AppHandle&, int, const std::string&) {
    std::fprintf(stderr, "the HTTP test server is not built yet\n");
    return 2;
}

}  // namespace qs::app
