#!/usr/bin/env bash
# Builds the front end (into dist/) and the executables (into build/).
#   scripts/build.sh            every target, the tests included
#   scripts/build.sh T1 T2 ...  only these targets (and what they need)
# The front end is rebuilt only when its inputs changed: a hash of its
# sources, lock file and build config is kept in build/frontend.sha256, and
# an unchanged front end leaves dist/ untouched (so nothing is re-embedded).
# A full build still type-checks the front end's tests then.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
stamp="$build/frontend.sha256"

frontend_inputs_hash() {
  cd "$root/frontend"
  find src pdfjs public index.html package.json package-lock.json tsconfig.json vite.config.ts \
      -type f -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
}

hash=$(frontend_inputs_hash)
if [[ ! -f $root/dist/index.html || ! -f $stamp || $(<"$stamp") != "$hash" ]]; then
  (cd "$root/frontend" && npm run build --silent)
  mkdir -p "$build"
  echo "$hash" >"$stamp"
elif ((!$#)); then
  (cd "$root/frontend" && npx tsc --noEmit -p test)
fi

[[ -f $build/build.ninja ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if (($#)); then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
