// The headless runner: the same start-up without a window; JSON lines on
// stdin/stdout, or `--http PORT` for the browser tests' server. Built into
// quillstone-headless only, not into the library the window links.
#pragma once

namespace qs::app {

int run_headless(int argc, char** argv);

}  // namespace qs::app
