#!/usr/bin/env bash
# Checks the code style (scripts/format.sh --check) and the lint rules
# (ESLint with type information over the front end: frontend/eslint.config.js);
# changes nothing and exits non-zero on any finding. scripts/format.sh
# fixes the formatting.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
failed=()
echo "-- formatting"
"$root/scripts/format.sh" --check || failed+=(formatting)
echo "-- eslint"
(cd "$root/frontend" && node_modules/.bin/eslint --max-warnings 0 .) || failed+=(eslint)
if ((${#failed[@]})); then
  echo "lint failed: ${failed[*]} (scripts/format.sh applies the formatting)" >&2
  exit 1
fi
echo "lint: clean"
