#!/usr/bin/env bash
# Installs what is missing, builds what the application needs (the
# executable and the web view's module; the front end only when it
# changed), and starts Quillstone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" quillstone quillstone-webext
exec "$root/build/quillstone"
