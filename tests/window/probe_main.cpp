// quillstone-probe: the window application with a script run in the page
// once it has loaded; prints the script's JSON result on standard output and
// closes the window. For tests and benchmarks only.
//   quillstone-probe --script FILE [--keep-open] [--open-answer PATH]...
// Each --open-answer is what the next open dialog picks, in turn.
// Each right click in the page also prints "PROBE-MENU [labels]".
#include "app/startup.hpp"
#include "shell/window_hooks.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    auto& hooks = qs::shell::window_hooks();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            std::ifstream f(argv[++i]);
            std::stringstream ss;
            ss << f.rdbuf();
            hooks.script = ss.str();
        } else if (std::strcmp(argv[i], "--open-answer") == 0 && i + 1 < argc) {
            hooks.open_answers.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep-open") == 0) {
            hooks.keep_open = true;
        }
    }
    hooks.on_result = [](const std::string& out) {
        std::printf("PROBE-RESULT %s\n", out.c_str());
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
