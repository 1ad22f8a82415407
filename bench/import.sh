#!/usr/bin/env bash
# The CSV import's rate and peak memory against the test Avatica server,
# beside the server's own rate when fed pre-built batches (the limit):
# a 1,000,000-row CSV at -concurrent 1, 4 and 10 (bench/import_bench.cc).
# Appends a Markdown section to bench/results.md (or the file given as the
# first argument).
#
#   bench/import.sh [results.md]      ROWS=200000 bench/import.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
results="${1:-$root/bench/results.md}"
rows="${ROWS:-1000000}"
batch="${BATCH:-2000}"
jobs="${JOBS:-4}"
# shellcheck source=scripts/deps.sh
source scripts/deps.sh
KESTROM_PACKAGES+=(time)
kestrom_install_deps

echo "== build (Release)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$jobs" --target kestrom-cli import_bench

work="$(mktemp -d /tmp/kestrom-import-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "== import of $rows rows, -batch $batch"
table="$("$root/build-bench/tests/import_bench" "$root/build-bench/kestrom-cli" "$work" "$rows" "$batch")"
echo "$table"
{
  echo
  echo "## CSV import: $rows rows, -batch $batch, test Avatica server ($(date -u +%Y-%m-%d))"
  echo
  echo "$table"
  echo
  echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the run."
} >>"$results"
