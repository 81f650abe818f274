#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (only what is missing).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      libglib2.0-dev libsqlite3-dev nlohmann-json3-dev zlib1g-dev libicu-dev
      libgtk-3-dev libwebkit2gtk-4.1-dev libssl-dev libqpdf-dev libgtest-dev libbenchmark-dev
      nodejs npm xvfb openbox xdotool x11-utils wmctrl sqlite3 bc imagemagick qpdf unzip zip chromium
      fonts-droid-fallback clang-format poppler-utils fonts-noto-cjk fonts-dejavu-core libreoffice-writer-nogui unicode-data strace at-spi2-core gir1.2-atspi-2.0 python3-gi dbus)
# One dpkg-query for all of them: a package it does not know is missing too.
declare -A installed=()
while read -r name status; do
  [[ $status == 'install ok installed' ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null || true)
missing=()
for p in "${pkgs[@]}"; do [[ -n ${installed[$p]:-} ]] || missing+=("$p"); done
# A node that came with the machine (not from apt) is fine.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done; missing=("${tmp[@]}")
fi
if ((${#missing[@]})); then
  sudo_cmd=(); [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cd "$(dirname "$0")/../frontend"
if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
