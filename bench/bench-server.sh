# Sourced by the benchmark scripts that talk to a local python3 server.
# A scratch folder $work (removed at exit) and one local python3 server at a
# time in it: vel_bench_server <script> [arguments...] starts the script
# with --port-file/--stop-file in $work (the previous server stopped first)
# and sets $port once it listens.
work=$(mktemp -d)
server_pid=
vel_bench_server_stop() {
  if [ -n "$server_pid" ]; then
    touch "$work/stop"
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
  rm -f "$work/stop" "$work/port"
}
vel_bench_cleanup() {
  vel_bench_server_stop
  rm -rf "$work"
}
trap vel_bench_cleanup EXIT
vel_bench_server() {
  local script=$1; shift
  vel_bench_server_stop
  /usr/bin/python3 "$script" --port-file "$work/port" --stop-file "$work/stop" "$@" &
  server_pid=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  port=$(cat "$work/port")
}
