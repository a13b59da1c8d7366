#!/usr/bin/env bash
# Requests per second of the framework's HTTP server against nginx serving
# the same 12-byte reply, both on loopback ports, measured by wrk in the same
# run: with keep-alive, and with a new connection per request. Then the time
# from a 1 MB form body of sorted names to its reply, per KB, by curl. Installs wrk
# and nginx from Debian when they are missing (not part of CI's packages).
# nginx runs as an ordinary process with its own prefix and configuration in
# a temporary directory.
#
#   tools/bench/http_bench.sh BUILD_DIR [SECONDS] [CONNECTIONS] [WRK_THREADS]
set -euo pipefail

build=${1:?usage: http_bench.sh BUILD_DIR [SECONDS] [CONNECTIONS] [WRK_THREADS]}
seconds=${2:-5}
connections=${3:-32}
threads=${4:-2}
server_bin="$build/tools/bench/http_bench_server"
[ -x "$server_bin" ] || { echo "build the target http_bench_server first" >&2; exit 1; }

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || missing+=(nginx)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/http-bench.XXXXXX)
server_pid=""
nginx_pid=""
# Every step runs whatever the one before gave: a killed process's wait
# returns its signal, and under set -e that would end the clean-up early.
cleanup() {
  set +e
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null
    wait "$nginx_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Our server, held open through a pipe on its standard input.
mkfifo "$work/in"
"$server_bin" 0 1024 <"$work/in" >"$work/server.out" &
server_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.05; done
our_port=$(awk '/listening/ {print $3}' "$work/server.out")

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 10000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/html; return 200 "foo 00000001"; }
  }
}
CONF
/usr/sbin/nginx -e "$work/nginx/logs/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s "http://127.0.0.1:$nginx_port/" >/dev/null && break; sleep 0.05; done

# Both answer the same body.
[ "$(curl -s "http://127.0.0.1:$our_port/" | head -c 4)" = "foo " ] || { echo "our server does not answer" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nginx_port/")" = "foo 00000001" ] || { echo "nginx does not answer" >&2; exit 1; }

# Requests per second, and the socket errors wrk saw (connect/read/write/timeout).
measure() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$@" 2>&1)
  local rate errors
  rate=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors/ {gsub(",",""); print $4"/"$6"/"$8"/"$10}' <<<"$out")
  echo "${rate:-0} ${errors:-0/0/0/0}"
}

echo "wrk: $threads threads, $connections connections, ${seconds} s per run; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-28s %14s %14s %8s   %s\n' "mode" "ours req/s" "nginx req/s" "ratio" "socket errors ours | nginx (connect/read/write/timeout)"
for mode in keep-alive close; do
  extra=()
  [ "$mode" = close ] && extra=(-H "Connection: close")
  read -r ours our_errors < <(measure "${extra[@]}" "http://127.0.0.1:$our_port/")
  read -r theirs their_errors < <(measure "${extra[@]}" "http://127.0.0.1:$nginx_port/")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-28s %14s %14s %8s   %s | %s\n' "$mode" "$ours" "$theirs" "$ratio" "$our_errors" "$their_errors"
done

# A form of 1 MB whose names come in sorted order, posted whole: the time
# until the reply, per KB of body (the best of three).
form="$work/form"
python3 -c '
import sys
body, i = b"", 0
while True:
    pair = b"%06d=1&" % i
    if len(body) + len(pair) > 1048576: break
    body += pair; i += 1
sys.stdout.buffer.write(body[:-1])' >"$form"
form_kb=$(( $(stat -c %s "$form") / 1024 ))
post_time() {  # seconds from the first byte sent to the last received, or "failed"
  local best="" t status
  for _ in 1 2 3; do
    read -r status t < <(curl -s -o /dev/null -H 'Expect:' -H 'Content-Type: application/x-www-form-urlencoded' \
      --data-binary @"$form" -w '%{http_code} %{time_total}\n' --max-time 120 "$1")
    [ "$status" = 200 ] || { echo failed; return; }
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}
ours=$(post_time "http://127.0.0.1:$our_port/form")
theirs=$(post_time "http://127.0.0.1:$nginx_port/form")
per_kb() { awk -v t="$1" -v kb="$form_kb" 'BEGIN { if (t == "failed") print t; else printf "%.1f us/KB", t * 1e6 / kb }'; }
printf '%-28s %14s %14s\n' "form ${form_kb} KB, sorted names" "$(per_kb "$ours")" "$(per_kb "$theirs")"
