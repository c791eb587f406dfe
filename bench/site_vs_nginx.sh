#!/usr/bin/env bash
# The public site's throughput beside nginx serving the very same bytes with
# the same headers, in one run on the same cores: the server and then nginx
# pinned to SERVER_CPUS, wrk pinned to CLIENT_CPUS, each path for DURATION,
# ROUNDS times in turn; the medians and the ratio of each round.
#   bench/site_vs_nginx.sh [build/src/server/cardora]
# Needs wrk, nginx and taskset (apt-get install wrk nginx-light).
set -euo pipefail
bin="$(realpath "${1:-build/src/server/cardora}")"
server_cpus="${SERVER_CPUS:-0,1}"
client_cpus="${CLIENT_CPUS:-4,5}"
duration="${DURATION:-8s}"
connections="${CONNECTIONS:-64}"
rounds="${ROUNDS:-3}"
paths=(/ /site.css /api/client-version)

work="$(mktemp -d /tmp/site-vs-nginx-XXXXXX)"
chmod 755 "$work"  # nginx's workers read the replies as another user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port="$(free_port)"
control="$(free_port)"
nport="$(free_port)"
cat >"$work/cardora.toml" <<EOF
addr = "127.0.0.1:$port"
[admin]
addr = "127.0.0.1:$control"
[geoip]
enabled = false
[provisioning]
games = ["nlhe"]
stakes = [1]
EOF
# The database on the same disk as the tree, as an installation keeps it.
taskset -c "$server_cpus" "$bin" -config "$work/cardora.toml" --db="$work/cardora.db" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/site.css" && break; sleep 0.1; done
curl -sf -o /dev/null "http://127.0.0.1:$port/site.css" || { cat "$work/server.log"; exit 1; }

# The same bytes and headers for nginx: each reply as the server gave it.
mkdir -p -m 755 "$work/root"
{
  echo "worker_processes 2; pid $work/nginx.pid; error_log $work/nginx.err; daemon off;"
  echo "events { worker_connections 4096; }"
  echo "http { access_log off; server_tokens off; etag off; if_modified_since off; keepalive_requests 1000000;"
  echo "  server { listen 127.0.0.1:$nport;"
  i=0
  for p in "${paths[@]}"; do
    i=$((i + 1))
    curl -s -D "$work/h$i" -o "$work/root/b$i" "http://127.0.0.1:$port$p"
    chmod 644 "$work/root/b$i"
    echo "    location = $p { root $work/root; try_files /b$i =404;"
    tr -d '\r' <"$work/h$i" | while IFS=': ' read -r name value; do
      case "${name,,}" in
        ""|http/*|date|content-length|connection|keep-alive) ;;
        content-type) echo "      types { } default_type \"$value\";" ;;  # the one content type
        *) echo "      add_header $name \"${value//\"/\\\"}\" always;" ;;
      esac
    done
    echo "    }"
  done
  echo "  }"
  echo "}"
} >"$work/nginx.conf"
taskset -c "$server_cpus" nginx -c "$work/nginx.conf" -e "$work/nginx.err" &
pids+=($!)
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nport/site.css" && break; sleep 0.1; done

rate() {  # url
  taskset -c "$client_cpus" wrk -t2 -c"$connections" -d"$duration" "$1" | awk '/Requests\/sec/ {print $2}'
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
printf "%-22s %12s %12s %7s   (server and nginx on cpus %s, wrk on %s, %s connections, %s each, median of %s rounds)\n" \
  path cardora nginx ratio "$server_cpus" "$client_cpus" "$connections" "$duration" "$rounds"
i=0
for p in "${paths[@]}"; do
  i=$((i + 1))
  cmp -s "$work/root/b$i" <(curl -s "http://127.0.0.1:$nport$p") || { echo "nginx serves other bytes for $p"; exit 1; }
  cs=() ns=() rs=()
  # Rounds alternate, so a neighbour's load falls on both sides alike.
  for _ in $(seq "$rounds"); do
    c="$(rate "http://127.0.0.1:$port$p")"
    n="$(rate "http://127.0.0.1:$nport$p")"
    cs+=("$c") ns+=("$n") rs+=("$(echo "$c / $n" | bc -l)")
  done
  printf "%-22s %12.0f %12.0f %7.2f   (ratios %s)\n" "$p" "$(printf '%s\n' "${cs[@]}" | median)" \
    "$(printf '%s\n' "${ns[@]}" | median)" "$(printf '%s\n' "${rs[@]}" | median)" \
    "$(printf '%.2f ' "${rs[@]}")"
done
