# A throwaway PostgreSQL and Redis on free loopback ports, their data in a
# folder of their own; sourced by scripts/run and the database benchmark.
#
#   throwaway_start        sets THROWAWAY_DIR, DATABASE_URL and REDIS_URL
#   throwaway_stop         stops both servers and removes the folder

# PostgreSQL refuses to run as root: as root, its commands run as "postgres".
throwaway_as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# A port nobody listens on right now.
throwaway_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

throwaway_start() {
  THROWAWAY_PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$THROWAWAY_PG_BIN" ]; then
    echo "PostgreSQL is not installed (scripts/install-deps installs it)" >&2
    return 1
  fi
  THROWAWAY_DIR=$(mktemp -d -t korvane-db-XXXXXX)
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$THROWAWAY_DIR"; fi
  chmod 700 "$THROWAWAY_DIR"
  local pg_port redis_port
  pg_port=$(throwaway_free_port)
  redis_port=$(throwaway_free_port)
  echo "starting PostgreSQL on 127.0.0.1:$pg_port and Redis on 127.0.0.1:$redis_port (data in $THROWAWAY_DIR)" >&2
  throwaway_as_postgres "$THROWAWAY_PG_BIN/initdb" -D "$THROWAWAY_DIR/data" -U postgres --auth=trust -E UTF8 \
    --no-sync >"$THROWAWAY_DIR/initdb.log" 2>&1 || { cat "$THROWAWAY_DIR/initdb.log" >&2; return 1; }
  throwaway_as_postgres "$THROWAWAY_PG_BIN/pg_ctl" -D "$THROWAWAY_DIR/data" -l "$THROWAWAY_DIR/postgres.log" -w \
    -o "-p $pg_port -k $THROWAWAY_DIR -c listen_addresses=127.0.0.1 -c max_connections=200" start >/dev/null
  throwaway_as_postgres "$THROWAWAY_PG_BIN/psql" -h 127.0.0.1 -p "$pg_port" -U postgres -q \
    -c "CREATE DATABASE korvane" postgres
  redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no --dir "$THROWAWAY_DIR" \
    --daemonize yes --pidfile "$THROWAWAY_DIR/redis.pid" --logfile "$THROWAWAY_DIR/redis.log" --loglevel warning
  DATABASE_URL="postgres://postgres@127.0.0.1:$pg_port/korvane?sslmode=disable"
  REDIS_URL="redis://127.0.0.1:$redis_port/0"
}

throwaway_stop() {
  [ -n "${THROWAWAY_DIR:-}" ] || return 0
  if [ -s "$THROWAWAY_DIR/redis.pid" ]; then kill -TERM "$(cat "$THROWAWAY_DIR/redis.pid")" 2>/dev/null || true; fi
  throwaway_as_postgres "$THROWAWAY_PG_BIN/pg_ctl" -D "$THROWAWAY_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  sleep 0.2
  rm -rf "$THROWAWAY_DIR"
  THROWAWAY_DIR=""
}
