# Sourced by the benchmark scripts that download from a local nginx
# (Debian's): a scratch folder $work (removed at exit, with the server)
# holding www/, what is served, and a free $port of 127.0.0.1, both chosen
# when sourced. vel_bench_nginx_start [connections] starts the server once
# www/ is filled (access log off, sendfile and long keep-alive on).
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is not installed" >&2; exit 1; }
work=$(mktemp -d -p "${VEL_BENCH_TMP:-/tmp}")
nginx_pid=
vel_bench_nginx_cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap vel_bench_nginx_cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www" "$work/temp"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

vel_bench_nginx_start() {  # [worker connections, 64 by default]
  chmod -R a+rX "$work/www"
  cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections ${1:-64}; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  "$nginx" -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
}
