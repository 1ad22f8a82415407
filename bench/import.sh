#!/usr/bin/env bash
# The CSV import's rate and peak memory against the test Avatica server,
# beside the server's own rate when fed pre-built batches (the limit): a
# 1,000,000-row CSV at -concurrent 1, 4 and 10, each import run right after
# a run of the limit, medians of RUNS pairs (bench/import_bench.cc).
#
# Writes its section into bench/results.md (or the file given as the first
# argument), between "<!-- import -->" and "<!-- /import -->", leaving the
# rest of the file alone.
#
#   bench/import.sh [results.md]      ROWS=200000 RUNS=5 bench/import.sh
#   BUILD_DIR=build bench/import.sh   (reuse a configured build directory)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
results="${1:-$root/bench/results.md}"
rows="${ROWS:-1000000}"
batch="${BATCH:-2000}"
runs="${RUNS:-3}"
jobs="${JOBS:-4}"
# shellcheck source=scripts/deps.sh
source scripts/deps.sh
# shellcheck source=bench/lib.sh
source bench/lib.sh
KESTROM_PACKAGES+=(time)
kestrom_install_deps

build="${BUILD_DIR:-build-bench}"
[[ "$build" == /* ]] || build="$root/$build"
if [[ -z "${BUILD_DIR:-}" ]]; then
  echo "== build (Release)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROM_TESTS=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target kestrom-cli import_bench
build_type="$(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" | cut -d= -f2)"

work="$(mktemp -d /tmp/kestrom-import-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "== import of $rows rows, -batch $batch, $runs runs each"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
table="$("$build/tests/import_bench" "$build/kestrom-cli" "$work" "$rows" "$batch" "$runs")"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
section="$work/section"
{
  echo "# CSV import (bench/import.sh)"
  echo
  echo "$(date -u +%F), $(nproc) cores; load average (1, 5, 15 min) $load_before before and $load_after after."
  echo "$build_type build. A five-column CSV (BIGINT, VARCHAR, DOUBLE, BOOLEAN, TIMESTAMP as epoch"
  echo "milliseconds) of $rows rows imported with \`-format csv -batch $batch\` into the test Avatica server"
  echo "(SQLite behind it, a fresh database each run) on the wide-table address form. The limit is the same"
  echo "server fed the same rows already typed, $batch per batch, by 10 tasks of the driver (prepare, one"
  echo "queued execution per row, close). Each import run follows a run of the limit at once; medians of"
  echo "$runs pairs, and the median of the paired ratios (the limit's time over the import's). Peak memory"
  echo "is the import process's maximum resident set (GNU time)."
  echo
  echo "$table"
} >"$section"
bench_write_section import "$results" "$section"
cat "$section"
