#!/bin/sh
# full_run_memory.sh BUILD_DIR [SIZE_MIB]
# One whole run of the installer's test build (BUILD_DIR/corvane-setup-test) against nginx
# over TLS, for an AppImage of SIZE_MIB MiB (default 1024: the largest accepted) with a
# prehashed signature: the stand-in launcher (target fake_appimage) padded to that size.
# Reports the peak resident set of the run (/usr/bin/time: the installer and the programs it
# waited for) and of the installer alone (VmHWM), its wall time, and the number of threads
# the installer had, sampled from /proc every few milliseconds, with the most seen during the
# download; then, in a second run under strace, every thread the installer started. Target:
# peak resident set under 64 MiB.
#
# Needs root: everything runs in its own namespaces with nginx on loopback (namespace_mirror.sh);
# the files and the home live on its tmpfs.
set -eu
. "$(dirname "$0")/namespace_mirror.sh"

if ! in_bench_namespace; then
  build=${1:?usage: full_run_memory.sh BUILD_DIR [SIZE_MIB]}
  [ "$(id -u)" -eq 0 ] || { echo "full_run_memory.sh needs root for its network namespace" >&2; exit 1; }
  [ -x "$build/corvane-setup-test" ] || { echo "build the target corvane-setup-test in $build first" >&2; exit 1; }
  [ -x "$build/tests/fake_appimage" ] || { echo "build the target fake_appimage in $build first" >&2; exit 1; }
  [ -f "$build/tests/keys/update.key" ] || { echo "no test keys in $build/tests/keys (build the tests first)" >&2; exit 1; }
  for tool in nginx curl minisign base64 ip unshare strace /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
  done
  enter_bench_namespace "$@"
fi

build=$(cd "$1" && pwd)
size_mib=${2:-1024}
installer=$build/corvane-setup-test
keys=$build/tests/keys
target=/files/CorvaneLauncher-9.9.9.AppImage

# The served file, the downloaded copy and the installed one.
mirror_setup corvane-memory-bench $((size_mib * 3 + 256))m
mkdir -p "$work/www/files" "$work/www/v2" "$work/home" "$work/cache"

appimage=$work/www$target
cp "$build/tests/fake_appimage" "$appimage"
# Padding after the ELF image changes nothing about how it runs.
head -c $((size_mib * 1048576 - $(stat -c %s "$appimage"))) /dev/zero >> "$appimage"
chmod 0644 "$appimage"
minisign -S -s "$keys/update.key" -m "$appimage" -x "$work/appimage.minisig" >/dev/null
printf '{"version": "9.9.9", "platforms": {"linux-x86_64": {"url": "https://storage.corvane.test%s", "signature": "%s"}}}\n' \
  "$target" "$(base64 -w 0 "$work/appimage.minisig")" > "$work/www/v2/install.json"

mirror_start_nginx "$keys" 1 "    root $work/www;" /v2/install.json

# The run, under /usr/bin/time, with the stand-in launcher exiting at once.
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" XDG_CACHE_HOME="$work/cache" CORVANE_FAKE_RUN=exit0 \
  /usr/bin/time -f '%M %e' -o "$work/time" "$installer" > "$work/out" 2> "$work/err" &
time_pid=$!
pid=""
while [ -z "$pid" ] && kill -0 "$time_pid" 2>/dev/null; do
  pid=$(cat "/proc/$time_pid/task/$time_pid/children" 2>/dev/null || true)
  pid=${pid%% *}
  [ -n "$pid" ] || sleep 0.001
done

# Threads and VmHWM of the installer until it ends; the phase is the last status line so far.
most_threads=0 most_download_threads=0 hwm_kib=0
counts=" "
while [ -n "$pid" ] && [ -d "/proc/$pid/task" ]; do
  threads=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$hwm" ] && [ "$hwm" -gt "$hwm_kib" ] && hwm_kib=$hwm
  if [ "$threads" -gt 0 ]; then
    [ "$threads" -gt "$most_threads" ] && most_threads=$threads
    if grep -q 'Скачиваем' "$work/out" && ! grep -q 'Проверяем' "$work/out"; then
      [ "$threads" -gt "$most_download_threads" ] && most_download_threads=$threads
    fi
    case $counts in *" $threads "*) ;; *) counts="$counts$threads " ;; esac
  fi
  sleep 0.005
done
status=0
wait "$time_pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the run failed with status $status:" >&2
  cat "$work/out" "$work/err" >&2
  exit 1
fi
if ! cmp -s "$appimage" "$work/home/.local/share/corvane-launcher/CorvaneLauncher.AppImage"; then
  echo "the installed AppImage differs from the served one" >&2
  exit 1
fi
read -r peak_kib seconds < "$work/time"

echo "whole run, $size_mib MiB AppImage, prehashed signature, nginx over TLS on loopback"
awk -v p="$peak_kib" -v h="$hwm_kib" -v s="$seconds" 'BEGIN {
  printf "peak resident set (run and the programs it waited for): %.1f MiB  (target < 64 MiB: %s)\n", p / 1024, p < 65536 ? "met" : "MISSED"
  printf "peak resident set of the installer alone (VmHWM):     %.1f MiB\n", h / 1024
  printf "wall time:                                             %.2f s\n", s
}'
echo "threads: at most $most_threads, at most $most_download_threads during the download; counts seen:$counts"

# A second run under strace, which stops only at clone calls: every thread the installer
# started, short-lived ones (libcurl's name resolution) included, counted in its own
# thread group only (not in the programs it started).
rm -rf "$work/home" "$work/cache"
mkdir -p "$work/home" "$work/cache"
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" XDG_CACHE_HOME="$work/cache" CORVANE_FAKE_RUN=exit0 \
  strace -f -qq --seccomp-bpf -e trace=clone,clone3 -e signal=none -o "$work/clones" "$installer" > /dev/null 2>&1
awk '
  NR == 1 { group[$1] = 1 }
  !($1 in group) { next }
  /CLONE_THREAD/ && /unfinished/ { pending[$1] = 1; next }
  /CLONE_THREAD/ || (($1 in pending) && /resumed/) {
    delete pending[$1]
    if (match($0, /= [0-9]+$/)) { group[substr($0, RSTART + 2)] = 1; started++ }
  }
  END { printf "threads started by the installer in a whole run: %d (the interrupt watcher, four download workers, and the rest libcurl'"'"'s name resolution)\n", started }
' "$work/clones"
mirror_stop_nginx
