#!/bin/sh
# signature_check_bench.sh BUILD_DIR [RUNS]
# Makes a 1 GiB file of random bytes under /tmp, signs it prehashed and legacy with minisign
# and the test update key, and compares our signature check (signature_check_bench, built in
# BUILD_DIR) with `minisign -V` on each: best wall time and peak resident set of RUNS runs
# (default 3), the file in the page cache for every run.
# Targets: prehashed at most minisign's time with a peak RSS under 64 MiB; legacy at least
# 1.7 times as fast as minisign (a ratio of at most 0.59).
set -eu
build=${1:?usage: signature_check_bench.sh BUILD_DIR [RUNS]}
runs=${2:-3}
driver=$build/bench/signature_check_bench
keys=$build/tests/keys
[ -x "$driver" ] || { echo "build the target signature_check_bench in $build first" >&2; exit 1; }
[ -f "$keys/update.key" ] || { echo "no test keys in $keys (build the tests first)" >&2; exit 1; }

work=$(mktemp -d /tmp/corvane-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

file=$work/corvane-launcher.AppImage
head -c 1073741824 /dev/urandom > "$file"
for kind in prehashed legacy; do
  flag=""
  [ "$kind" = legacy ] && flag=-l
  # shellcheck disable=SC2086
  minisign -S $flag -s "$keys/update.key" -m "$file" -x "$work/$kind.minisig" >/dev/null
  base64 -w 0 "$work/$kind.minisig" > "$work/$kind.txt"
done
cat "$file" > /dev/null

# best_of LABEL COMMAND…: runs the command $runs times; sets best_seconds and peak_kib.
best_of() {
  label=$1
  shift
  best_seconds="" peak_kib=0
  i=0
  while [ "$i" -lt "$runs" ]; do
    if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "$label failed:" >&2
      cat "$work/err" >&2
      exit 1
    fi
    read -r seconds kib < "$work/time"
    if [ -z "$best_seconds" ] || awk "BEGIN { exit !($seconds < $best_seconds) }"; then
      best_seconds=$seconds
    fi
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    i=$((i + 1))
  done
}

printf '%-10s %12s %12s %14s %14s %8s  %s\n' variant "ours s" "ours MiB" "minisign s" "minisign MiB" ratio target
for kind in prehashed legacy; do
  best_of "our check ($kind)" "$driver" "$file" "$work/$kind.txt"
  ours_s=$best_seconds ours_kib=$peak_kib
  best_of "minisign -V ($kind)" minisign -V -p "$keys/update.pub" -m "$file" -x "$work/$kind.minisig"
  theirs_s=$best_seconds theirs_kib=$peak_kib
  if [ "$kind" = prehashed ]; then target="ratio <= 1, ours < 64 MiB"; else target="ratio <= 0.59"; fi
  awk -v k="$kind" -v os="$ours_s" -v ok="$ours_kib" -v ts="$theirs_s" -v tk="$theirs_kib" -v t="$target" \
    'BEGIN { printf "%-10s %12.2f %12.1f %14.2f %14.1f %8.2f  %s\n", k, os, ok / 1024, ts, tk / 1024, os / ts, t }'
done
