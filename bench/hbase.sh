#!/usr/bin/env bash
# Measures the HBase road of kestrom-cli: a scan of 100,000 cells (20,000
# rows of 5 cells, two regions on two region servers) through the fake
# HBase cluster of the tests (bench/hbase_peer.cc, a private ZooKeeper on
# 127.0.0.1), printed in the csv, table and json formats, against the floor
# of the same scan: bench/min_hbase_reader.cc, which finds the regions as
# the client does and asks for the same rows in calls of the same size, but
# only walks the replies (no cell is decoded, held or printed).
#
# Each run of kestrom-cli is followed at once by one of the floor; the
# tables show medians of wall time, CPU time (user + system) and peak
# memory, and the medians of the paired ratios. The fake's own account of
# each kestrom-cli run is shown beside: its window from the first Scan
# request to the last answer, and the time spent inside its Scan handlers.
#
# Writes its section into bench/results.md (or the file given as the first
# argument), between "<!-- hbase -->" and "<!-- /hbase -->", leaving the
# rest of the file alone.
#
#   bench/hbase.sh [results.md]      RUNS=7 bench/hbase.sh   (default RUNS=5)
#   BUILD_DIR=build bench/hbase.sh   (reuse a configured build directory)
#   PEER_CPUS=4,5 CLIENT_CPUS=6,7 bench/hbase.sh
#                                    (pin the cluster and the clients, each
#                                    to its own cores, with taskset)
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
rows="${ROWS:-20000}"
cells="${CELLS:-5}"

build="${BUILD_DIR:-build-bench}"
[[ "$build" == /* ]] || build="$root/$build"
if [[ -z "${BUILD_DIR:-}" ]]; then
  echo "== build (Release)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROM_TESTS=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target kestrom-cli hbase_bench_peer min_hbase_reader
build_type="$(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" | cut -d= -f2)"
cli="$build/kestrom-cli"
peer="$build/tests/hbase_bench_peer"
floor="$build/bench/min_hbase_reader"

peer_pin=() client_pin=()
if [[ -n "${PEER_CPUS:-}" ]]; then peer_pin=(taskset -c "$PEER_CPUS"); fi
if [[ -n "${CLIENT_CPUS:-}" ]]; then client_pin=(taskset -c "$CLIENT_CPUS"); fi

work="$(mktemp -d /tmp/kestrom-bench-hbase-XXXXXX)"
coproc PEER { "${peer_pin[@]}" "$peer" "$rows" "$cells" 2>"$work/peer.err"; }
cleanup() {
  if [[ -n "${PEER_PID:-}" ]]; then
    echo quit >&"${PEER[1]}" || true
    wait "$PEER_PID" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== peer"
read -r ready port <&"${PEER[0]}" || { cat "$work/peer.err"; exit 1; }
[[ "$ready" == ready ]] || { echo "peer: $ready $port"; exit 1; }
url="hbase://127.0.0.1:$port"

peer_ask() {
  echo "$1" >&"${PEER[1]}"
  local answer
  read -r answer <&"${PEER[0]}"
  echo "$answer"
}

# Prints "seconds cpu-seconds peak-KiB" of one run; its output goes to
# $work/out, its standard error to $work/err. The wall time is taken to the
# millisecond here (GNU time gives hundredths).
measure() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f "%U %S %M" -o "$work/time" "${client_pin[@]}" "$@" >"$work/out" 2>"$work/err" || {
    cat "$work/err" >&2
    return 1
  }
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) '{ printf "%.3f %.2f %s\n", ns / 1e9, $1 + $2, $3 }' "$work/time"
}

# Checks once that both sides read every cell.
measure "$floor" "127.0.0.1:$port" bench >/dev/null
floor_cells="$(awk '{ print $3 }' "$work/err")"
measure "$cli" -url "$url" -username bench -format csv -csvNoHeader -execute "scan 'bench'" >/dev/null
# One line per cell, then the "row(s)" summary.
cli_cells="$(($(wc -l <"$work/out") - 1))"
if [[ "$floor_cells" != "$((rows * cells))" || "$cli_cells" != "$((rows * cells))" ]]; then
  echo "cell counts differ: floor $floor_cells, kestrom-cli $cli_cells, table $((rows * cells))" >&2
  exit 1
fi

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
declare -a lines
for format in csv table json; do
  echo "== $format"
  o_s=() o_c=() o_k=() f_s=() f_c=() f_k=() r_s=() r_c=() window_s=() busy_s=()
  for ((i = 0; i < runs; i++)); do
    peer_ask reset >/dev/null
    read -r a ac ak <<<"$(measure "$cli" -url "$url" -username bench -format "$format" -execute "scan 'bench'")"
    read -r calls busy_ms window_ms <<<"$(peer_ask stats)"
    read -r b bc bk <<<"$(measure "$floor" "127.0.0.1:$port" bench)"
    o_s+=("$a") o_c+=("$ac") o_k+=("$ak") f_s+=("$b") f_c+=("$bc") f_k+=("$bk")
    r_s+=("$(ratio "$a" "$b")") r_c+=("$(ratio "$ac" "$bc")")
    window_s+=("$(awk -v m="$window_ms" 'BEGIN { printf "%.3f", m / 1000 }')")
    busy_s+=("$(awk -v m="$busy_ms" 'BEGIN { printf "%.3f", m / 1000 }')")
  done
  med() { printf '%s\n' "$@" | median; }
  lines+=("| $format | $(med "${o_s[@]}") | $(med "${f_s[@]}") | $(med "${r_s[@]}")× | $(med "${o_c[@]}") | $(med "${f_c[@]}") | $(mib "$(med "${o_k[@]}")") | $(mib "$(med "${f_k[@]}")") | $(med "${window_s[@]}") | $(med "${busy_s[@]}") | $calls |")
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

pinning="unpinned"
if [[ -n "${PEER_CPUS:-}${CLIENT_CPUS:-}" ]]; then
  pinning="the cluster on cores ${PEER_CPUS:-any}, the clients on cores ${CLIENT_CPUS:-any}"
fi
section="$work/section"
{
  echo "# The HBase road (bench/hbase.sh)"
  echo
  echo "$(date -u +%F), $(nproc) cores, $pinning; load average (1, 5, 15 min) $load_before before and"
  echo "$load_after after. $build_type build. A scan of $((rows * cells)) cells ($rows rows × $cells cells, two"
  echo "regions on two region servers of the fake cluster), output to a file. The floor"
  echo "(bench/min_hbase_reader.cc) finds the regions as kestrom-cli does and asks for the same rows in calls"
  echo "of 256, but only walks the replies: nothing decoded, held or printed. Medians of $runs runs, each run"
  echo "of kestrom-cli followed at once by one of the floor; the ratio is the median of the paired ratios of"
  echo "wall time. kestrom-cli's time is its whole run: start, ZooKeeper, the meta lookup, the connection"
  echo "check, the scan and the print. The last columns are the fake's account of the kestrom-cli runs: from"
  echo "its first Scan request to its last answer, and the part of that spent in its Scan handlers."
  echo
  echo "| format | kestrom-cli s | floor s | paired ratio | kestrom-cli CPU s | floor CPU s | kestrom-cli peak MiB | floor peak MiB | fake window s | fake handler s | Scan calls |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${lines[@]}"
} >"$section"
bench_write_section hbase "$results" "$section"
cat "$section"
