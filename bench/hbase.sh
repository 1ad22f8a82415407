#!/usr/bin/env bash
# Measures the HBase road of kestrom-cli: a scan of 100,000 cells (20,000
# rows of 5 cells, two regions on two region servers) through the fake
# HBase cluster of the tests (bench/hbase_peer.cc, a private ZooKeeper on
# 127.0.0.1), printed in the csv, table and json formats. For each run it
# records the wall time and peak memory of kestrom-cli and the fake's own
# time to serve the scan: the window from its first Scan request to its
# last answer, and the time spent inside its Scan handlers. The fake's
# window is the limit: the client cannot finish before the server has
# answered. Appends a Markdown section to bench/results.md (or the file
# given as the first argument).
#
#   bench/hbase.sh [results.md]      RUNS=7 bench/hbase.sh   (default RUNS=5)
#   BUILD_DIR=build bench/hbase.sh   (reuse a configured build directory)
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

build="${BUILD_DIR:-build-bench-hbase}"
if [[ -z "${BUILD_DIR:-}" ]]; then
  echo "== build (Release)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$jobs" --target kestrom-cli hbase_bench_peer
build_type="$(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" | cut -d= -f2)"
cli="$root/$build/kestrom-cli"
peer="$root/$build/tests/hbase_bench_peer"

work="$(mktemp -d /tmp/kestrom-bench-hbase-XXXXXX)"
coproc PEER { "$peer" "$rows" "$cells" 2>"$work/peer.err"; }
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


declare -a lines
for format in csv table json; do
  echo "== $format"
  ours_s=() ours_k=() window_s=() busy_s=() ratios=()
  for ((i = 0; i < runs; i++)); do
    peer_ask reset >/dev/null
    /usr/bin/time -f "%e %M" -o "$work/time" "$cli" -url "$url" -username bench -format "$format" \
      -execute "scan 'bench'" >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
    read -r secs kib <"$work/time"
    read -r calls busy_ms window_ms <<<"$(peer_ask stats)"
    ours_s+=("$secs") ours_k+=("$kib")
    window_s+=("$(awk -v m="$window_ms" 'BEGIN { printf "%.3f", m / 1000 }')")
    busy_s+=("$(awk -v m="$busy_ms" 'BEGIN { printf "%.3f", m / 1000 }')")
    ratios+=("$(awk -v a="$secs" -v b="$window_ms" 'BEGIN { if (b > 0) printf "%.2f", a / (b / 1000); else print "n/a" }')")
  done
  lines+=("| $format | $(printf '%s\n' "${ours_s[@]}" | median) | $(mib "$(printf '%s\n' "${ours_k[@]}" | median)") | $(printf '%s\n' "${window_s[@]}" | median) | $(printf '%s\n' "${busy_s[@]}" | median) | $(printf '%s\n' "${ratios[@]}" | median)× | $calls |")
done

{
  echo
  echo "## HBase road: scan of $((rows * cells)) cells ($rows rows × $cells cells, two regions)"
  echo
  echo "$(date -u +%F), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) when the run ended"
  echo "(the machine is shared with other builds), $build_type build. Medians of $runs runs;"
  echo "output to a file."
  echo "The fake cluster's window runs from its first Scan request to its last answer; its"
  echo "handler time is the part of that spent inside its Scan handlers. The ratio is"
  echo "kestrom-cli's whole run (start, ZooKeeper, meta lookup, connection check, print) over"
  echo "the fake's window, paired per run."
  echo
  echo "| format | kestrom-cli s | kestrom-cli peak MiB | fake window s | fake handler s | paired ratio | Scan calls |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${lines[@]}"
} >>"$results"
echo "== appended to $results"
