// quillstone-probe: the window application with a script run in the page
// once it has loaded; prints the script's JSON result on standard output and
// closes the window. For tests and benchmarks only.
//   quillstone-probe --script FILE [--keep-open] [--open-answer PATH]...
//                    [--restart-script FILE] [--answers yes,no,...]
//                    [--scan-idle-seconds N]
// Each --open-answer is what the next open dialog picks, in turn.
// Each right click in the page also prints "PROBE-MENU [labels]". The
// restart script runs after the first load that follows an end of the web
// process, prints its result the same way and closes the window. Each
// yes/no question shown prints "PROBE-QUESTION text" and, while answers are
// left, is answered with the next one through the dialog. Each heading scan
// handed to the scan's process prints "PROBE-SCAN"; --scan-idle-seconds is
// how long that process is kept idle after the drafting panel closed.
#include "app/startup.hpp"
#include "shell/window_hooks.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

namespace {
std::string read_text(const char* path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
}  // namespace

int main(int argc, char** argv) {
    auto& hooks = qs::shell::window_hooks();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            hooks.script = read_text(argv[++i]);
        } else if (std::strcmp(argv[i], "--open-answer") == 0 && i + 1 < argc) {
            hooks.open_answers.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--restart-script") == 0 && i + 1 < argc) {
            hooks.restart_script = read_text(argv[++i]);
        } else if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
            static std::deque<bool> answers;
            std::stringstream list(argv[++i]);
            for (std::string a; std::getline(list, a, ',');) answers.push_back(a == "yes");
            hooks.on_question = [](const std::string& text) -> std::optional<bool> {
                std::string line = text;
                for (std::size_t at; (at = line.find('\n')) != std::string::npos;) line.replace(at, 1, "\\n");
                std::printf("PROBE-QUESTION %s\n", line.c_str());
                std::fflush(stdout);
                if (answers.empty()) return std::nullopt;
                bool yes = answers.front();
                answers.pop_front();
                return yes;
            };
        } else if (std::strcmp(argv[i], "--scan-idle-seconds") == 0 && i + 1 < argc) {
            hooks.scan_idle_seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--keep-open") == 0) {
            hooks.keep_open = true;
        }
    }
    hooks.on_result = [](const std::string& out) {
        std::printf("PROBE-RESULT %s\n", out.c_str());
        std::fflush(stdout);
    };
    hooks.on_scan_handed = [] {
        std::printf("PROBE-SCAN\n");
        std::fflush(stdout);
    };
    // One line per right click: the labels of the menu shown, as JSON.
    hooks.on_context_menu = [](const std::vector<std::string>& labels) {
        std::string line = "PROBE-MENU [";
        for (std::size_t i = 0; i < labels.size(); ++i) line += (i ? ",\"" : "\"") + labels[i] + "\"";
        std::printf("%s]\n", line.c_str());
        std::fflush(stdout);
    };
    return qs::app::run();
}
