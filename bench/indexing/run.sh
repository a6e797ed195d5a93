#!/usr/bin/env bash
# The indexing benchmark in one command: the PDFs of Debian's texlive-latex-base-doc
# (copied once into a cache folder outside the repository) extracted by the
# pdftotext test plugin through the runtime's workers, against the bound the
# workers' pause allows and against recollindex (Debian's recollcmd, which also
# extracts PDFs with pdftotext) on the same folder with a private configuration.
#     bash bench/indexing/run.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
corpus="$(bash "$here/corpus.sh")"
count=$(find "$corpus" -maxdepth 1 -name '*.pdf' | wc -l)
if ! command -v recollindex >/dev/null 2>&1; then
  sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends recollcmd >&2
fi
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target bench_indexing >&2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "load before: $(uptime)"
# Ours: a fresh data folder, so nothing of the user's is read or written.
mkdir -p "$work/data"
XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
  "$repo/build/bin/bench_indexing" "$corpus" "$repo/tests/indexer/test_plugins/pdf/plugin.toml" \
  "$repo/build/bin/tp_pdf_plugin" "$repo/src" | tee "$work/ours.txt"
ours=$(sed -n 's/^RESULT docs_per_s=//p' "$work/ours.txt")

# recollindex with a private configuration folder; the system's python3 runs its filters.
mkdir -p "$work/recoll"
printf 'topdirs = %s\nloglevel = 1\n' "$corpus" > "$work/recoll/recoll.conf"
start=$(date +%s.%N)
PATH=/usr/bin:/bin recollindex -c "$work/recoll" >"$work/recoll.log" 2>&1
end=$(date +%s.%N)
awk -v n="$count" -v s="$start" -v e="$end" -v ours="$ours" 'BEGIN {
  t = e - s; r = n / t
  printf "recollindex: %d PDFs in %.2f s: %.2f documents/s\n", n, t, r
  printf "ratio ours / recollindex: %.2f\n", ours / r
}'
echo "load after: $(uptime)"
