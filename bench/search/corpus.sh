#!/usr/bin/env bash
# Prints the folder of the benchmark corpus: Debian's linux-source-6.1 tree,
# unpacked once into a cache folder outside the repository (reused afterwards).
set -euo pipefail
cache="${TP_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/trawlpelican-bench}"
tree="$cache/linux-source-6.1"
if [[ ! -f "$tree/.unpacked" ]]; then
  tarball=/usr/src/linux-source-6.1.tar.xz
  if [[ ! -f "$tarball" ]]; then
    sudo_cmd=""
    [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
    $sudo_cmd apt-get install -y --no-install-recommends linux-source-6.1 >&2
  fi
  mkdir -p "$cache"
  rm -rf "$tree"
  echo "unpacking $tarball into $cache (once)" >&2
  tar -xJf "$tarball" -C "$cache"
  touch "$tree/.unpacked"
fi
echo "$tree"
