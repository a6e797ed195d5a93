#!/usr/bin/env bash
# Installs every Debian and npm package Trawlpelican needs to build, run and test.
# Idempotent: when everything is present it only checks and prints nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  cmake ninja-build g++ pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libtomlplusplus-dev libzip-dev zip unzip
  libsqlite3-dev sqlite3 libre2-dev libicu-dev libssl-dev libfmt-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli libcpp-httplib-dev
  ripgrep poppler-utils qpdf perl
  xvfb xauth openbox xdotool wmctrl xdg-utils dbus dbus-x11 xclip imagemagick desktop-file-utils
  nodejs chromium
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ships with the nodesource nodejs package; Debian's own nodejs needs the npm package.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

# The page's packages, once the page exists; reinstalled only when the lock file changed.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.setup-stamp
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp ui/package-lock.json "$stamp"
  fi
fi
