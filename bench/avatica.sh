#!/usr/bin/env bash
# Measures kestrom-cli on the Avatica road against the floor of the same
# protocol: the test Avatica server of tests/peers/avatica (SQLite behind
# it, 127.0.0.1, a temporary directory) serves a 5-column table (INTEGER,
# VARCHAR(32), DOUBLE, TIMESTAMP, and a VARCHAR(64) that is NULL every 10th
# row) of 1,000,000 rows, read in frames of 1000 rows
#   - by kestrom-cli on the wide-table address form, in csv and json;
#   - by bench/min_avatica_client.cc, which fetches every frame through
#     libcurl and the generated messages and prints nothing.
# Each run of kestrom-cli is followed at once by one of the minimal client;
# the table shows medians of wall time, CPU time (user + system) and peak
# memory, and the medians of the paired ratios. 100,000 rows of the same
# table show whether memory grows with the row count.
#
# Writes its section into bench/results.md (or the file given as the first
# argument), between the markers "<!-- avatica -->" and "<!-- /avatica -->",
# leaving the rest of the file alone.
#
#   bench/avatica.sh [results.md]      RUNS=7 bench/avatica.sh   (default RUNS=5)
#   BUILD_DIR=build ROWS=200000 bench/avatica.sh   (an existing build, fewer rows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/deps.sh
source scripts/deps.sh
# shellcheck source=bench/lib.sh
source bench/lib.sh
KESTROM_PACKAGES+=(time)
kestrom_install_deps

results="${1:-$root/bench/results.md}"
runs="${RUNS:-5}"
jobs="${JOBS:-4}"
rows="${ROWS:-1000000}"

# BUILD_DIR: an existing build to measure instead (it is only brought up
# to date); by default a Release build in build-bench.
build="${BUILD_DIR:-$root/build-bench}"
if [ -z "${BUILD_DIR:-}" ]; then
  echo "== build (Release)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROM_TESTS=ON >/dev/null
fi
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
cmake --build "$build" -j "$jobs" --target kestrom-cli avatica_bench_server min_avatica_client
cli="$build/kestrom-cli"
server="$build/bench/avatica_bench_server"
client="$build/bench/min_avatica_client"

work="$(mktemp -d /tmp/kestrom-avatica-bench-XXXXXX)"
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== server and data ($rows rows)"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
mkfifo "$work/hold"
"$server" "$work" "$rows" <"$work/hold" >"$work/url" 2>"$work/server.err" &
server_pid=$!
# The server runs until this descriptor closes.
exec 3>"$work/hold"
for _ in $(seq 1 600); do
  if [ -s "$work/url" ]; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$work/server.err" >&2
    exit 1
  fi
  sleep 0.2
done
url="$(head -n 1 "$work/url")"
[ -n "$url" ] || { echo "the server did not start" >&2; exit 1; }

export KESTROM_PASSWORD=bench
ours=("$cli" -url "jdbc:kestrom:table:url=$url" -username bench)

# Prints "seconds cpu-seconds peak-KiB" of one run, output discarded.
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    return 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}


# Checks once that both sides read every row.
"$client" "$url" "select * from t" 2>"$work/count" >/dev/null
client_rows="$(cut -d' ' -f1 "$work/count")"
cli_rows="$("${ours[@]}" -format csv -csvNoHeader -execute "select * from t" | wc -l)"
if [ "$client_rows" != "$rows" ] || [ "$cli_rows" != "$rows" ]; then
  echo "row counts differ: minimal client $client_rows, kestrom-cli $cli_rows, table $rows" >&2
  exit 1
fi

declare -A query=(
  [small]="select * from t where id <= $((rows / 10))"
  [full]="select * from t"
)
declare -A line peak
for size in full small; do
  for format in csv json; do
    echo "== $format, $size"
    q="${query[$size]}"
    o_s=() o_c=() o_k=() m_s=() m_c=() m_k=() r_s=() r_c=()
    for _ in $(seq 1 "$runs"); do
      read -r a ac ak <<<"$(measure "${ours[@]}" -format "$format" -execute "$q")"
      read -r b bc bk <<<"$(measure "$client" "$url" "$q")"
      o_s+=("$a") o_c+=("$ac") o_k+=("$ak") m_s+=("$b") m_c+=("$bc") m_k+=("$bk")
      r_s+=("$(ratio "$a" "$b")") r_c+=("$(ratio "$ac" "$bc")")
    done
    med() { printf '%s\n' "$@" | median; }
    peak[$format,$size]="$(med "${o_k[@]}")"
    line[$format,$size]="| $format | $(med "${o_s[@]}") | $(med "${m_s[@]}") | $(med "${r_s[@]}")× | $(med "${o_c[@]}") | $(med "${m_c[@]}") | $(med "${r_c[@]}")× | $(mib "${peak[$format,$size]}") | $(mib "$(med "${m_k[@]}")") |"
  done
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

section="$work/section"
header="| format | kestrom-cli s | minimal client s | paired ratio | kestrom-cli CPU s | minimal client CPU s | paired CPU ratio | kestrom-cli peak MiB | minimal client peak MiB |"
rule="|---|---|---|---|---|---|---|---|---|"
{
  echo "# The Avatica road (bench/avatica.sh)"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores shared with other builds; load average (1, 5, 15 min) $load_before"
  echo "before and $load_after after. The test Avatica server (SQLite behind it) serves the table in frames of"
  echo "1000 rows; kestrom-cli reads it on the wide-table address form (\`jdbc:kestrom:table:url=\`), the"
  echo "minimal client (bench/min_avatica_client.cc: libcurl, the generated messages, no output) fetches"
  echo "every frame. Medians of $runs runs, each run of kestrom-cli followed at once by one of the minimal"
  echo "client; the ratio columns are medians of the paired ratios. CPU is user + system time of the client"
  echo "process alone (the server's is in neither). Output goes to /dev/null. Build: $build_type."
  echo
  for size in full small; do
    if [ "$size" = full ]; then echo "## $rows rows, 5 columns"; else echo "## $((rows / 10)) rows, 5 columns"; fi
    echo
    echo "$header"
    echo "$rule"
    for format in csv json; do echo "${line[$format,$size]}"; done
    echo
  done
  echo "## Memory against the row count"
  echo
  echo "| format | peak MiB at $((rows / 10)) rows | peak MiB at $rows rows |"
  echo "|---|---|---|"
  for format in csv json; do
    echo "| $format | $(mib "${peak[$format,small]}") | $(mib "${peak[$format,full]}") |"
  done
  echo
  echo "json holds the whole result as one object, so its memory follows the output size by design; csv"
  echo "streams, one batch of 1000 rows and one frame at a time."
} >"$section"

bench_write_section avatica "$results" "$section"
cat "$section"
