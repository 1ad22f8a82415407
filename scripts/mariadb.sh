# A private MariaDB server on 127.0.0.1, for the demo and the benchmark.
# Sourced; defines kestrom_mariadb_start and kestrom_mariadb_stop.
#
#   kestrom_mariadb_start DIR   starts a server with its data in DIR and sets
#                               KESTROM_DB_PORT and KESTROM_DB_SOCKET
#   kestrom_mariadb_root SQL... runs SQL as root over the socket
#   kestrom_mariadb_stop        stops it

kestrom_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$(( (RANDOM % 30000) + 20000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

kestrom_mariadb_start() {
  local dir="$1"
  local as_root=()
  if [ "$(id -u)" -eq 0 ]; then as_root=(--user=root); fi
  mkdir -p "$dir"
  KESTROM_DB_DIR="$dir"
  KESTROM_DB_SOCKET="$dir/mysqld.sock"
  KESTROM_DB_PORT="$(kestrom_free_port)"
  mariadb-install-db --no-defaults --datadir="$dir/data" --auth-root-authentication-method=normal \
    --skip-test-db "${as_root[@]}" >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; return 1; }
  mariadbd --no-defaults --datadir="$dir/data" --socket="$KESTROM_DB_SOCKET" --port="$KESTROM_DB_PORT" \
    --bind-address=127.0.0.1 --skip-log-bin --innodb-buffer-pool-size=128M --pid-file="$dir/mysqld.pid" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    "${as_root[@]}" >"$dir/server.log" 2>&1 &
  KESTROM_DB_PID=$!
  for _ in $(seq 1 120); do
    if mariadb --no-defaults -S "$KESTROM_DB_SOCKET" -uroot -e "select 1" >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$KESTROM_DB_PID" 2>/dev/null; then break; fi
    sleep 0.5
  done
  echo "the MariaDB server did not start; its log:" >&2
  cat "$dir/server.log" >&2
  return 1
}

kestrom_mariadb_root() {
  mariadb --no-defaults --default-character-set=utf8mb4 -S "$KESTROM_DB_SOCKET" -uroot "$@"
}

kestrom_mariadb_stop() {
  if [ -n "${KESTROM_DB_PID:-}" ] && kill -0 "$KESTROM_DB_PID" 2>/dev/null; then
    kill "$KESTROM_DB_PID" 2>/dev/null || true
    for _ in $(seq 1 60); do
      kill -0 "$KESTROM_DB_PID" 2>/dev/null || break
      sleep 0.5
    done
    kill -9 "$KESTROM_DB_PID" 2>/dev/null || true
  fi
  KESTROM_DB_PID=""
}
