#!/usr/bin/env bash
# Measures kestrom-cli side by side with Debian's mariadb client on one
# private MariaDB server (127.0.0.1, a temporary directory):
#   - wall time and peak memory of a 1,000,000-row, 5-column select printed
#     as csv, as column, as table and as json;
#   - peak memory of the same select at 100,000 rows (memory must not grow
#     with the row count, except for json, which holds one whole result);
#   - start-up latency of -execute "select 1".
# Writes a Markdown table of medians and ratios to bench/results.md (or the
# file given as the first argument).
#
#   bench/run.sh [results.md]      RUNS=5 bench/run.sh   (default RUNS=3)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/deps.sh
source scripts/deps.sh
# shellcheck source=scripts/mariadb.sh
source scripts/mariadb.sh
KESTROM_PACKAGES+=(time)
kestrom_install_deps

results="${1:-$root/bench/results.md}"
runs="${RUNS:-3}"
startup_runs="${STARTUP_RUNS:-20}"

echo "== build (Release)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROM_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target kestrom-cli
cli="$root/build-bench/kestrom-cli"

work="$(mktemp -d /tmp/kestrom-bench-XXXXXX)"
cleanup() {
  kestrom_mariadb_stop
  rm -rf "$work"
}
trap cleanup EXIT

echo "== server and data"
kestrom_mariadb_start "$work/db"
umask 077
password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
kestrom_mariadb_root <<SQL
CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON *.* TO 'bench'@'127.0.0.1';
CREATE DATABASE \`default\`;
CREATE DATABASE bench;
USE bench;
CREATE TABLE bench.t (id INT PRIMARY KEY, name VARCHAR(32), amount DOUBLE, created DATETIME, note VARCHAR(64));
INSERT INTO bench.t
  SELECT seq, CONCAT('name-', seq), seq * 1.25, '2024-01-01 00:00:00' + INTERVAL seq SECOND,
         CONCAT('a note about row ', seq, ', with a comma')
  FROM seq_1_to_1000000;
SQL
export KESTROM_PASSWORD="$password" MYSQL_PWD="$password"
port="$KESTROM_DB_PORT"
ours=("$cli" -url "127.0.0.1:$port" -username bench -database bench)
theirs=(mariadb --no-defaults -h 127.0.0.1 -P "$port" -u bench bench)

# Prints "seconds peak-KiB" of one run, output discarded.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    return 1
  }
  cat "$work/time"
}

# Prints the median "seconds peak-KiB" of $runs runs.
median_of_runs() {
  local samples=()
  for _ in $(seq 1 "$runs"); do samples+=("$(measure "$@")"); done
  printf '%s\n' "${samples[@]}" | sort -n -k1,1 | awk -v n="$runs" 'NR == int((n + 1) / 2)'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

declare -A ref_cmd=(
  [csv]="--batch --quick"
  [column]="--batch --quick"
  [table]="--table --quick"
  [json]="--batch --quick"
)
query_1m="select * from t"
query_100k="select * from t where id <= 100000"

rows=()
for format in csv column table json; do
  echo "== $format"
  read -r our_s our_k <<<"$(median_of_runs "${ours[@]}" -format "$format" -execute "$query_1m")"
  read -r our_small_s our_small_k <<<"$(median_of_runs "${ours[@]}" -format "$format" -execute "$query_100k")"
  # shellcheck disable=SC2206
  ref_flags=(${ref_cmd[$format]})
  read -r ref_s ref_k <<<"$(median_of_runs "${theirs[@]}" "${ref_flags[@]}" -e "$query_1m")"
  rows+=("| $format | $our_s | $ref_s (\`mariadb ${ref_cmd[$format]}\`) | $(ratio "$our_s" "$ref_s") | $(mib "$our_k") | $(mib "$ref_k") | $(mib "$our_small_k") |")
done

echo "== start-up"
startup() {
  local samples=()
  for _ in $(seq 1 "$startup_runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    samples+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk -v n="$startup_runs" 'NR == int((n + 1) / 2) { printf "%.1f", $1 / 1000 }'
}
our_start="$(startup "${ours[@]}" -execute "select 1")"
ref_start="$(startup "${theirs[@]}" -e "select 1")"

{
  echo "# kestrom-cli benchmark"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, MariaDB $(MYSQL_PWD= kestrom_mariadb_root -N -e 'select version()'), medians of $runs runs"
  echo "(start-up: of $startup_runs runs). Output goes to /dev/null."
  echo
  echo "## 1,000,000 rows, 5 columns"
  echo
  echo "| format | kestrom-cli s | mariadb s | time ratio | kestrom-cli peak MiB | mariadb peak MiB | kestrom-cli peak MiB at 100,000 rows |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "## Start-up: -execute \"select 1\""
  echo
  echo "| kestrom-cli ms | mariadb ms | ratio |"
  echo "|---|---|---|"
  echo "| $our_start | $ref_start | $(ratio "$our_start" "$ref_start") |"
} >"$results"
cat "$results"
