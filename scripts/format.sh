#!/usr/bin/env bash
# Applies the code style: clang-format (.clang-format) to the C++ files of
# src/, tests/ and bench/, Prettier (.prettierrc.json) to the front end's
# sources, unit and browser tests and config, and to the benchmarks' scripts.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  change nothing; exit non-zero when a file differs
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
check=0
[[ ${1:-} == --check ]] && check=1

# Tracked and new files alike (ignored ones such as build/ and dist/ are not).
files() { git ls-files -z --cached --others --exclude-standard -- "$@"; }
cpp=() web=()
while IFS= read -r -d '' f; do [[ -f $f ]] && cpp+=("$f"); done \
  < <(files 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
while IFS= read -r -d '' f; do [[ -f $f ]] && web+=("$f"); done \
  < <(files 'frontend/src/*' 'frontend/test/*' 'frontend/e2e/*' 'frontend/pdfjs/*' 'frontend/*.ts' 'frontend/*.js' 'bench/*' \
      | grep -zE '\.(ts|tsx|mts|js|mjs|css)$')

prettier="$root/frontend/node_modules/.bin/prettier"
[[ -x $prettier ]] || { echo "Prettier is missing: run scripts/deps.sh" >&2; exit 2; }
status=0
if ((check)); then
  clang-format --dry-run -Werror "${cpp[@]}" || status=1
  "$prettier" --check --log-level warn "${web[@]}" || status=1
else
  clang-format -i "${cpp[@]}"
  "$prettier" --write --log-level warn "${web[@]}"
fi
exit "$status"
