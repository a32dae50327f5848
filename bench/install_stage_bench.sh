#!/bin/sh
# install_stage_bench.sh BUILD_DIR SIZE_MIB [RUNS] [FOLDER]
# The installation stage with an AppImage of SIZE_MIB MiB (the stand-in launcher, padded),
# RUNS times (default 3), in a fresh home each time, with the working folder and the home on
# the same file system, as with the default folders. Before each run the page cache is
# dropped and the installer file is written anew and left unflushed, as the download leaves
# it. Prints for each run the stage's wall time, the bytes the stage itself wrote
# (write_bytes) and the bytes the disk took from the stage's start until everything was on it
# (a sync(1) after the stage; this counts the download's own bytes too, which the stage may
# flush or leave to the kernel), then the medians. FOLDER (default: a new folder in BUILD_DIR) must be on the disk being measured, not
# tmpfs. Needs root to drop the page cache. Run it under the benchmark lock:
# flock /tmp/corvane-bench.lock bench/install_stage_bench.sh …
set -eu
build=${1:?usage: install_stage_bench.sh BUILD_DIR SIZE_MIB [RUNS] [FOLDER]}
size_mib=${2:?usage: install_stage_bench.sh BUILD_DIR SIZE_MIB [RUNS] [FOLDER]}
runs=${3:-3}
driver=$build/bench/install_stage_bench
appimage=$build/tests/fake_appimage
[ -x "$driver" ] && [ -x "$appimage" ] || { echo "build the targets install_stage_bench and fake_appimage in $build first" >&2; exit 1; }
parent=${4:-$build}
work=$(mktemp -d "$parent/install-stage-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
[ "$(stat -f -c %T "$work")" != tmpfs ] || { echo "$work is on tmpfs; give a folder on a disk" >&2; exit 1; }

padding=$((size_mib * 1048576 - $(stat -c %s "$appimage")))
disk=/sys/class/block/$(basename "$(df --output=source "$work" | tail -n 1)")/stat
[ -r "$disk" ] || { echo "cannot read the disk's statistics at $disk" >&2; exit 1; }
# Bytes the disk has taken so far (sectors of 512 bytes).
disk_written() { awk '{ printf "%.0f\n", $7 * 512 }' "$disk"; }
: > "$work/results"
i=0
while [ "$i" -lt "$runs" ]; do
  rm -rf "$work/home" "$work/work"
  mkdir -p "$work/home" "$work/work"
  sync
  echo 3 > /proc/sys/vm/drop_caches
  { cat "$appimage"; head -c "$padding" /dev/zero | tr '\0' 'Z'; } > "$work/work/corvane-launcher.AppImage"
  before=$(disk_written)
  # No desktop tools: their start-up is not what is measured.
  stage=$(HOME="$work/home" PATH=/nonexistent "$driver" "$work/work" "$work/work/corvane-launcher.AppImage")
  sync
  echo "$stage $(($(disk_written) - before))" >> "$work/results"
  tail -n 1 "$work/results"
  i=$((i + 1))
done
# median COLUMN: the median of that column of the results.
median() {
  cut -d' ' -f"$1" "$work/results" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
awk -v size="$size_mib" -v time="$(median 1)" -v bytes="$(median 2)" -v disk="$(median 3)" \
  'BEGIN { printf "%s MiB: median %.3f s, write_bytes %.1f MiB, to the disk until synced %.1f MiB\n",
                  size, time, bytes / 1048576, disk / 1048576 }'
