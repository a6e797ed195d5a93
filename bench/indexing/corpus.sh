#!/usr/bin/env bash
# Prints the folder of the indexing benchmark's corpus: the PDFs of Debian's
# texlive-latex-base-doc package (real documents of many sizes), copied once into a
# cache folder outside the repository and reused afterwards. The package is only
# downloaded and unpacked there, never installed.
set -euo pipefail
cache="${TP_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/trawlpelican-bench}"
corpus="$cache/texlive-latex-base-doc-pdfs"
if [[ ! -f "$corpus/.copied" ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  echo "downloading texlive-latex-base-doc and copying its PDFs into $corpus (once)" >&2
  (cd "$work" && apt-get download texlive-latex-base-doc >&2)
  dpkg-deb -x "$work"/texlive-latex-base-doc_*.deb "$work/unpacked"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  # Flattened; names are unique within the package's documentation folders.
  find "$work/unpacked" -type f -name '*.pdf' -exec cp -n {} "$corpus/" \;
  touch "$corpus/.copied"
fi
echo "$corpus"
