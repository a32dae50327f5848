#!/bin/sh
# replacement_bench.sh BUILD_DIR [RUNS] [FOLDER]
# What flushing costs when a copy of the AppImage is put in place, as the installation does
# when the working folder lies on another file system: a 256 MiB file of random bytes is
# copied into place through its .new name (replacement_bench, built in BUILD_DIR) RUNS times
# (default 5) each way, alternately: "durable" (fsync of the new file before the rename, of
# the folder after it, as the installer does) and "plain" (no fsync). Every run starts with
# the source in the page cache and nothing dirty (sync). For "plain", the sync(1) that
# follows it is timed too: the writing it left to the kernel. Prints the median and the best
# of each.
# FOLDER (default: a new folder in BUILD_DIR) must be on the disk being measured, not tmpfs.
# Run it under the benchmark lock: flock /tmp/corvane-bench.lock bench/replacement_bench.sh …
set -eu
build=${1:?usage: replacement_bench.sh BUILD_DIR [RUNS] [FOLDER]}
runs=${2:-5}
driver=$build/bench/replacement_bench
[ -x "$driver" ] || { echo "build the target replacement_bench in $build first" >&2; exit 1; }
parent=${3:-$build}
work=$(mktemp -d "$parent/replacement-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
[ "$(stat -f -c %T "$work")" != tmpfs ] || { echo "$work is on tmpfs; give a folder on a disk" >&2; exit 1; }

source=$work/corvane-launcher.AppImage
head -c 268435456 /dev/urandom > "$source"
mkdir "$work/launcher"
target=$work/launcher/CorvaneLauncher.AppImage

# seconds COMMAND…: runs it and prints its wall time.
seconds() {
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

: > "$work/durable" ; : > "$work/plain" ; : > "$work/plain-sync"
i=0
while [ "$i" -lt "$runs" ]; do
  for mode in durable plain; do
    cat "$source" > /dev/null
    sync
    "$driver" "$source" "$target" "$mode" >> "$work/$mode"
    if [ "$mode" = plain ]; then
      seconds sync >> "$work/plain-sync"
    fi
  done
  i=$((i + 1))
done

# summary FILE: median and best of the numbers in FILE.
summary() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                           printf "%8.3f %8.3f", m, v[1] }'
}
printf '%s on %s, 256 MiB, %s runs each\n' "$(uname -r)" "$(stat -f -c %T "$work")" "$runs"
printf '%-34s %8s %8s\n' "" "median s" "best s"
printf '%-34s %s\n' "durable (fsync file + folder)" "$(summary "$work/durable")"
printf '%-34s %s\n' "plain (no fsync)" "$(summary "$work/plain")"
printf '%-34s %s\n' "sync(1) after plain" "$(summary "$work/plain-sync")"
