#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the backend suites
# (also under AddressSanitizer and UndefinedBehaviorSanitizer), the front
# end's unit tests, the browser tests and the window tests under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
jobs=$(nproc)

echo "== backend and window tests"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== backend tests under ASan/UBSan"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQS_SANITIZE=ON -DQS_WITH_WINDOW=OFF >/dev/null
cmake --build "$root/build-asan" --target backend_tests quillstone-headless
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")

if [[ -f "$root/frontend/vitest.config.ts" ]]; then
  echo "== front-end tests"
  (cd "$root/frontend" && npx vitest run)
fi

# ---- front end: browser tests (Chromium against quillstone-headless --http);
# the unit tests run in the block above.
if [[ -d "$root/frontend/e2e" ]]; then
  echo "== front-end browser tests"
  (cd "$root/frontend" && node --test e2e/)
fi

echo "== lint (formatting and lint rules)"; "$root/scripts/lint.sh"
