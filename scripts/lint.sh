#!/usr/bin/env bash
# Checks the code style (scripts/format.sh --check), the lint rules
# (ESLint with type information over the front end: frontend/eslint.config.js),
# the types of the browser tests (frontend/e2e/tsconfig.json: their JSDoc,
# playwright-core's and node's types, the page's own handle) and of the
# pdf.js worker's changes (frontend/pdfjs/tsconfig.json); changes nothing and exits non-zero on any finding. scripts/format.sh
# fixes the formatting.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
failed=()
echo "-- formatting"
"$root/scripts/format.sh" --check || failed+=(formatting)
echo "-- eslint"
(cd "$root/frontend" && node_modules/.bin/eslint --max-warnings 0 .) || failed+=(eslint)
echo "-- browser test types"
(cd "$root/frontend" && node_modules/.bin/tsc -p e2e) || failed+=("browser test types")
echo "-- pdf.js worker change types"
(cd "$root/frontend" && node_modules/.bin/tsc -p pdfjs) || failed+=("worker change types")
if ((${#failed[@]})); then
  echo "lint failed: ${failed[*]} (scripts/format.sh applies the formatting)" >&2
  exit 1
fi
echo "lint: clean"
