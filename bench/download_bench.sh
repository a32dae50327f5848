#!/bin/sh
# download_bench.sh BUILD_DIR [RUNS]
# Serves a 512 MiB file of random bytes with nginx over TLS and downloads it with the
# installer's download (download_bench, built in BUILD_DIR: size probe and four ranges),
# with curl (one stream) and with aria2c -x4 -s4 (four streams): once unthrottled and once
# with a per-connection limit of 25 MiB/s (nginx limit_rate 25m). Best wall time of RUNS
# runs (default 3) per client; every download is compared with the served file.
# Targets: under the limit at least 3.8 times curl's speed; unthrottled no slower than curl.
#
# Needs root: everything runs in its own namespaces with nginx on loopback (namespace_mirror.sh).
set -eu
. "$(dirname "$0")/namespace_mirror.sh"

if ! in_bench_namespace; then
  build=${1:?usage: download_bench.sh BUILD_DIR [RUNS]}
  [ "$(id -u)" -eq 0 ] || { echo "download_bench.sh needs root for its network namespace" >&2; exit 1; }
  [ -x "$build/bench/download_bench" ] || { echo "build the target download_bench in $build first" >&2; exit 1; }
  [ -f "$build/tests/keys/server.pem" ] || { echo "no test keys in $build/tests/keys (build the tests first)" >&2; exit 1; }
  for tool in nginx curl aria2c ip unshare /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
  done
  enter_bench_namespace "$@"
fi

build=$(cd "$1" && pwd)
runs=${2:-3}
driver=$build/bench/download_bench
keys=$build/tests/keys
size_mib=512
bytes=$((size_mib * 1048576))
file_name=CorvaneLauncher.AppImage

mirror_setup corvane-download-bench 1300m
mkdir -p "$work/www" "$work/out"
head -c "$bytes" /dev/urandom > "$work/www/$file_name"
chmod 0644 "$work/www/$file_name"
mirror_start_nginx "$keys" auto "    location /unthrottled/ { alias $work/www/; }
    location /throttled/ { alias $work/www/; limit_rate 25m; }" "/unthrottled/$file_name"

# download CLIENT URL OUTPUT: one download; its wall time and the client's CPU time (user
# and system) into $seconds and $cpu.
download() {
  rm -f "$3"
  case $1 in
    ours) set -- "$1" "$3" "$driver" "$2" "$3" ;;
    curl) set -- "$1" "$3" curl --silent --show-error --fail --http1.1 --cacert "$keys/ca.pem" -o "$3" "$2" ;;
    aria2c) set -- "$1" "$3" aria2c --quiet --async-dns=false -x4 -s4 --file-allocation=none --allow-overwrite=true \
              --ca-certificate="$keys/ca.pem" -d "$(dirname "$3")" -o "$(basename "$3")" "$2" ;;
  esac
  client=$1 output=$2
  shift 2
  if ! /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null; then
    echo "$client failed" >&2
    exit 1
  fi
  read -r seconds user system < "$work/time"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  if ! cmp -s "$output" "$work/www/$file_name"; then
    echo "$client brought a different file" >&2
    exit 1
  fi
  rm -f "$output"
}

# faster_than BEST: whether $seconds beats BEST (or BEST is still empty).
faster_than() {
  [ -z "$1" ] || awk "BEGIN { exit !($seconds < $1) }"
}

# measure URL: $runs rounds of one download per client, taken in turn so that the machine's
# other load falls on all alike; the best wall time of each client, with that run's CPU time,
# into best_<client> and cpu_<client>.
measure() {
  best_curl="" best_aria2c="" best_ours="" cpu_curl="" cpu_aria2c="" cpu_ours=""
  n=0
  while [ "$n" -lt "$runs" ]; do
    for client in curl aria2c ours; do
      download "$client" "$1" "$work/out/$client"
      case $client in
        curl) if faster_than "$best_curl"; then best_curl=$seconds cpu_curl=$cpu; fi ;;
        aria2c) if faster_than "$best_aria2c"; then best_aria2c=$seconds cpu_aria2c=$cpu; fi ;;
        ours) if faster_than "$best_ours"; then best_ours=$seconds cpu_ours=$cpu; fi ;;
      esac
    done
    n=$((n + 1))
  done
}

echo "$size_mib MiB over TLS from nginx on loopback, best of $runs; MB/s = 10^6 bytes per second;"
echo "CPU s = the client's user and system time in its best run"
printf '%-14s %-20s %8s %8s %8s %7s  %s\n' limit client seconds "MB/s" "CPU s" "x curl" target
for limit in unthrottled throttled; do
  measure "https://storage.corvane.test/$limit/$file_name"
  if [ "$limit" = throttled ]; then label="25 MiB/s/conn" target=3.8; else label="none" target=1.0; fi
  for row in "curl (1 stream)|$best_curl|$cpu_curl|" "aria2c -x4 -s4|$best_aria2c|$cpu_aria2c|" \
             "corvane (4 ranges)|$best_ours|$cpu_ours|$target"; do
    awk -v row="$row" -v label="$label" -v bytes="$bytes" -v curl_s="$best_curl" 'BEGIN {
      split(row, f, "|")
      ratio = curl_s / f[2]
      verdict = ""
      if (f[4] != "") verdict = sprintf(">= %.1f x curl: %s", f[4], ratio >= f[4] ? "met" : "MISSED")
      printf "%-14s %-20s %8.2f %8.1f %8.2f %7.2f  %s\n", label, f[1], f[2], bytes / f[2] / 1e6, f[3], ratio, verdict
    }'
  done
done
mirror_stop_nginx
