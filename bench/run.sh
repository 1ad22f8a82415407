#!/usr/bin/env bash
# Measures kestrom-cli side by side with Debian's mariadb client and with a
# minimal libmariadb reader (bench/min_reader.c: fetches every row, prints
# nothing) on one private MariaDB server (127.0.0.1, a temporary directory):
#   - wall time and peak memory of a 5-column select (INT, VARCHAR(32),
#     DOUBLE, DATETIME, and a VARCHAR(64) that is NULL every 10th row) of
#     100,000 and of 1,000,000 rows, printed in each of the six formats;
#   - the size of the "json" output (its peak memory is bounded by it);
#   - start-up latency of -execute "select 1".
# Besides wall time, the CPU time (user + system) of each client is kept:
# on a shared machine it moves less than wall time.
# Every run of kestrom-cli is paired with a run of mariadb and of the
# minimal reader right after it; the tables show medians and the median of
# the paired ratios. Writes its Markdown section, between the lines
# "<!-- mysql -->" and "<!-- /mysql -->", into bench/results.md (or the file
# given as the first argument); the sections of the other benches in that
# file are kept as they are.
#
#   bench/run.sh [results.md]      RUNS=7 bench/run.sh   (default RUNS=5;
#                                  PAIR_RUNS, default 15: json after jsonl)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/deps.sh
source scripts/deps.sh
# shellcheck source=bench/lib.sh
source bench/lib.sh
# shellcheck source=scripts/mariadb.sh
source scripts/mariadb.sh
KESTROM_PACKAGES+=(time)
kestrom_install_deps

results="${1:-$root/bench/results.md}"
runs="${RUNS:-5}"
startup_runs="${STARTUP_RUNS:-20}"
pair_runs="${PAIR_RUNS:-15}"
jobs="${JOBS:-4}"

echo "== build (Release)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROM_TESTS=ON >/dev/null
cmake --build build-bench -j "$jobs" --target kestrom-cli
cli="$root/build-bench/kestrom-cli"
reader="$root/build-bench/min_reader"
# shellcheck disable=SC2046
cc -O2 -o "$reader" bench/min_reader.c $(mariadb_config --cflags) $(mariadb_config --libs)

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
         IF(seq % 10 = 0, NULL, CONCAT('a note about row ', seq, ', with a comma'))
  FROM seq_1_to_1000000;
SQL
export KESTROM_PASSWORD="$password" MYSQL_PWD="$password"
port="$KESTROM_DB_PORT"
ours=("$cli" -url "127.0.0.1:$port" -username bench -database bench)
theirs=(mariadb --no-defaults -h 127.0.0.1 -P "$port" -u bench bench)

# Prints "seconds peak-KiB cpu-seconds" of one run, output discarded.
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    return 1
  }
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}


declare -A ref_flags=(
  [csv]="--batch --quick"
  [jsonl]="--batch --quick"
  [column]="--batch --quick"
  [table]="--table --quick"
  [vertical]="--vertical --quick"
  [json]="--batch --quick"
)
formats=(csv jsonl column table vertical json)
declare -A query=(
  [100k]="select * from t where id <= 100000"
  [1m]="select * from t"
)

# One line of results per format and size: medians of our time, mariadb's,
# the reader's, the paired ratios, and the peak memory of each.
declare -A line cpu_line our_peak_k our_time
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
for size in 100k 1m; do
  for format in "${formats[@]}"; do
    echo "== $format, $size"
    q="${query[$size]}"
    # shellcheck disable=SC2206
    flags=(${ref_flags[$format]})
    ours_s=() ours_k=() ref_s=() ref_k=() min_s=() min_k=() r_ref=() r_min=()
    ours_c=() ref_c=() min_c=() rc_ref=()
    for _ in $(seq 1 "$runs"); do
      read -r a ak ac <<<"$(measure "${ours[@]}" -format "$format" -execute "$q")"
      read -r b bk bc <<<"$(measure "${theirs[@]}" "${flags[@]}" -e "$q")"
      read -r c ck cc <<<"$(measure "$reader" 127.0.0.1 "$port" bench bench "$q")"
      ours_s+=("$a") ours_k+=("$ak") ref_s+=("$b") ref_k+=("$bk") min_s+=("$c") min_k+=("$ck")
      ours_c+=("$ac") ref_c+=("$bc") min_c+=("$cc")
      r_ref+=("$(ratio "$a" "$b")") r_min+=("$(ratio "$a" "$c")") rc_ref+=("$(ratio "$ac" "$bc")")
    done
    cpu_line[$format,$size]="| $format | $(printf '%s\n' "${ours_c[@]}" | median) | $(printf '%s\n' "${ref_c[@]}" | median) | $(printf '%s\n' "${rc_ref[@]}" | median)× | $(printf '%s\n' "${min_c[@]}" | median) |"
    m_ours="$(printf '%s\n' "${ours_s[@]}" | median)"
    m_ours_k="$(printf '%s\n' "${ours_k[@]}" | median)"
    our_time[$format,$size]="$m_ours"
    our_peak_k[$format,$size]="$m_ours_k"
    line[$format,$size]="| $format | $m_ours | $(printf '%s\n' "${ref_s[@]}" | median) (\`mariadb ${ref_flags[$format]}\`) | $(printf '%s\n' "${r_ref[@]}" | median)× | $(printf '%s\n' "${min_s[@]}" | median) | $(printf '%s\n' "${r_min[@]}" | median)× | $(mib "$m_ours_k") | $(mib "$(printf '%s\n' "${ref_k[@]}" | median)") | $(mib "$(printf '%s\n' "${min_k[@]}" | median)") |"
  done
done

json_bytes="$("${ours[@]}" -format json -execute "${query[1m]}" 2>/dev/null | wc -c)"

# json's CPU against jsonl's, each json run right after one of jsonl: the
# CPU columns above come from runs minutes apart, and the machine's pace
# moves more than the gap between the two formats. The CPU time is read to
# the millisecond (the shell's own timing), not in GNU time's hundredths.
cpu_seconds() {
  local TIMEFORMAT='%3U %3S' t
  t="$({ time "$@" >/dev/null 2>"$work/stderr"; } 2>&1)" || {
    cat "$work/stderr" >&2
    return 1
  }
  awk '{ printf "%.3f\n", $1 + $2 }' <<<"$t"
}
echo "== json against jsonl"
json_cpu=()
for _ in $(seq 1 "$pair_runs"); do
  lc="$(cpu_seconds "${ours[@]}" -format jsonl -execute "${query[1m]}")"
  jc="$(cpu_seconds "${ours[@]}" -format json -execute "${query[1m]}")"
  json_cpu+=("$(awk -v a="$jc" -v b="$lc" 'BEGIN { printf "%.3f", a / b }')")
done

load_end="$(cut -d' ' -f1-3 /proc/loadavg)"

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

header="| format | kestrom-cli s | mariadb s | paired ratio | minimal reader s | paired ratio | kestrom-cli peak MiB | mariadb peak MiB | reader peak MiB |"
rule="|---|---|---|---|---|---|---|---|---|"
section="$work/section.md"
{
  echo "# kestrom-cli benchmark"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores (on a shared machine compare the paired ratios, not the"
  echo "absolute times), MariaDB $(MYSQL_PWD='' kestrom_mariadb_root -N -e 'select version()')."
  echo "Medians of $runs runs; each run of kestrom-cli is followed at once by one of \`mariadb\` and one of"
  echo "the minimal reader (bench/min_reader.c), and the ratio columns are the medians of those paired"
  echo "ratios (start-up: of $startup_runs runs). Output goes to /dev/null. Load average (1, 5, 15"
  echo "minutes) at the start of the measurements: $load_start; at their end: $load_end."
  echo
  for size in 1m 100k; do
    if [ "$size" = 1m ]; then echo "## 1,000,000 rows, 5 columns"; else echo "## 100,000 rows, 5 columns"; fi
    echo
    echo "$header"
    echo "$rule"
    for format in "${formats[@]}"; do echo "${line[$format,$size]}"; done
    echo
  done
  echo "## CPU time (user + system), the same runs"
  echo
  echo "| format | kestrom-cli CPU s | mariadb CPU s | paired ratio | minimal reader CPU s |"
  echo "|---|---|---|---|---|"
  for size in 1m 100k; do
    if [ "$size" = 1m ]; then label="1,000,000 rows"; else label="100,000 rows"; fi
    echo "| *$label* | | | | |"
    for format in "${formats[@]}"; do echo "${cpu_line[$format,$size]}"; done
  done
  echo
  echo "## Memory from 100,000 to 1,000,000 rows, and json against jsonl"
  echo
  echo "| format | peak MiB at 100,000 | peak MiB at 1,000,000 | growth MiB |"
  echo "|---|---|---|---|"
  for format in "${formats[@]}"; do
    small="${our_peak_k[$format,100k]}" big="${our_peak_k[$format,1m]}"
    echo "| $format | $(mib "$small") | $(mib "$big") | $(mib "$((big - small))") |"
  done
  echo
  echo "json at 1,000,000 rows: output $(mib "$((json_bytes / 1024))") MiB, peak memory $(mib "${our_peak_k[json,1m]}") MiB"
  echo "(bound: output + 16 MiB), time $(ratio "${our_time[json,1m]}" "${our_time[jsonl,1m]}")× jsonl's (medians). Its CPU, each run right"
  echo "after one of jsonl: $(printf '%s\n' "${json_cpu[@]}" | median)× jsonl's (median of $pair_runs paired ratios of CPU time to the"
  echo "millisecond)."
  echo
  echo "## Start-up: -execute \"select 1\""
  echo
  echo "| kestrom-cli ms | mariadb ms | ratio |"
  echo "|---|---|---|"
  echo "| $our_start | $ref_start | $(ratio "$our_start" "$ref_start") |"
} >"$section"
bench_write_section mysql "$results" "$section"
cat "$section"
