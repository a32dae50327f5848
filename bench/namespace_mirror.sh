# Sourced by the benchmarks that need the test hosts served by nginx over TLS on this machine
# alone. The calling script runs itself again in new mount, network and PID namespaces, where
# loopback is the only interface, /etc/hosts names the test hosts 127.0.0.1, nginx listens on
# 443 and the files live on a tmpfs. When the script ends, however it ends, the namespaces and
# every process in them (nginx included) go with it.

# in_bench_namespace: whether this is already the run inside the namespaces.
in_bench_namespace() {
  [ "${CORVANE_BENCH_NAMESPACE:-}" = 1 ]
}

# enter_bench_namespace ARGS...: runs the calling script again, with ARGS, inside new mount,
# network and PID namespaces; does not return.
enter_bench_namespace() {
  CORVANE_BENCH_NAMESPACE=1 exec unshare --mount --net --pid --fork --mount-proc -- "$0" "$@"
}

# mirror_setup NAME SIZE: brings loopback up, mounts a tmpfs of SIZE (a mount size such as
# 1300m) on a new folder /tmp/NAME-XXXXXX, named in $work and removed on exit, and points the
# test host names at 127.0.0.1.
mirror_setup() {
  # Process 1 of the PID namespace gets only the signals it has handlers for.
  trap 'exit 130' INT TERM
  ip link set lo up
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  trap 'cd /; umount -l /etc/hosts "$work" 2>/dev/null; rmdir "$work"' EXIT
  mount -t tmpfs -o "size=$2,mode=0755" "$1" "$work"
  printf '127.0.0.1 localhost storage.corvane.test corvane.test\n' > "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
}

# mirror_start_nginx KEYS WORKERS SERVER_LINES PROBE_PATH: starts nginx (WORKERS worker
# processes) for storage.corvane.test on 443 with the server certificate in the folder KEYS,
# SERVER_LINES added to its server block, and its files under $work/nginx; returns once
# PROBE_PATH on that host answers, with the server's process id in $nginx_pid.
mirror_start_nginx() {
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<EOF
worker_processes $2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:443 ssl;
    server_name storage.corvane.test;
    ssl_certificate $1/server.pem;
    ssl_certificate_key $1/server.key;
$3
  }
}
EOF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -g 'daemon off;' &
  nginx_pid=$!
  i=0
  until curl --silent --fail --cacert "$1/ca.pem" -r 0-0 -o /dev/null "https://storage.corvane.test$4"; do
    i=$((i + 1))
    if [ "$i" -ge 50 ] || ! kill -0 "$nginx_pid" 2>/dev/null; then
      echo "nginx did not come up:" >&2
      cat "$work/nginx/error.log" >&2
      exit 1
    fi
    sleep 0.1
  done
}

# mirror_stop_nginx: stops the nginx of mirror_start_nginx and waits for it.
mirror_stop_nginx() {
  kill "$nginx_pid"
  wait "$nginx_pid" || true
}
