# Shell helpers shared by the benchmark scripts; sourced, not run.

# A free TCP port on loopback.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo $((20000 + RANDOM % 20000))
}

# Waits up to ten seconds for URL to answer 2xx.
wait_for() {
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: $1 did not come up" >&2
  return 1
}

# A field of /proc/PID/status in KiB (VmRSS, VmHWM).
status_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

# CPU ticks (user + system) of a set of processes.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    if [ -r "/proc/$pid/stat" ]; then
      total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
    fi
  done
  echo "$total"
}

# wrk prints latencies as 1.23ms, 456.00us or 1.20s; this prints milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); printf "%.3f", v / 1000 }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); printf "%.3f", v }
    else if (v ~ /s$/) { sub(/s$/, "", v); printf "%.3f", v * 1000 }
    else printf "%s", v }'
}

# Fields of a wrk --latency report: requests, req/s, p50 and p99 in ms.
wrk_requests() { echo "$1" | awk '/requests in/ {print $1}'; }
wrk_rps() { echo "$1" | awk '/Requests\/sec/ {print $2}'; }
wrk_p50_ms() { to_ms "$(echo "$1" | awk '$1 == "50%" {print $2}')"; }
wrk_p99_ms() { to_ms "$(echo "$1" | awk '$1 == "99%" {print $2}')"; }

# An awk function, median(arr, n), for the summaries.
AWK_MEDIAN='
  function median(arr, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (arr[j] < arr[i]) { t = arr[i]; arr[i] = arr[j]; arr[j] = t }
    return (n % 2) ? arr[(n + 1) / 2] : (arr[n / 2] + arr[n / 2 + 1]) / 2
  }'

# Starts nginx on PORT with the given server-block body, its files under WORK.
#   start_nginx WORK PORT 'location / { ... }' [extra http-level directives]
start_nginx() {
  local work=$1 port=$2 locations=$3 extra=${4:-}
  mkdir -p "$work/nginx"
  cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  $extra
  server {
    listen 127.0.0.1:$port;
    $locations
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work"
}

# The nginx master and workers started by start_nginx WORK.
nginx_pids() { pgrep -P "$(cat "$1/nginx.pid")"; cat "$1/nginx.pid"; }

# Stops what a benchmark started: korvane_pid and nginx under WORK.
stop_servers() {
  local work=$1
  [ -n "${korvane_pid:-}" ] && kill "$korvane_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
}
