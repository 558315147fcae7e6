#!/bin/sh
# A cold scan over a slow mount beside du and the 32-thread bare walk: the FUSE file
# system of the tests (slow_fs) shows the medium tree's first 50,000 files with 1 ms added
# to every lookup, getattr, readdir and statfs, answering up to 64 calls at once (a server
# far away rather than a slow one), mounted afresh for each run so that the kernel holds
# nothing of it. Builds what it needs (Release, in build-slow/), then prints the
# median seconds of each of: ambrel-scan; the scanner with its read-ahead (and the most
# helpers it allowed at once), and with its statx calls batched through io_uring while
# its reads wait; the bare walk on 32 threads; du -s.
# Needs root and /dev/fuse; the tree is made once under the work folder.
#
#   bench/slow_mount_scan.sh [work-dir [runs [delay-us [files [server-threads]]]]]
#       defaults: /work/benchdata, 3 runs, 1000 us, 50000 files, 64 threads
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-slow"
work=${1:-/work/benchdata}
runs=${2:-3}
delay=${3:-1000}
files=${4:-50000}
threads=${5:-64}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_BUILD_APP=OFF -DAMBREL_BUILD_TESTS=ON \
  -DAMBREL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target ambrel-scan slow_fs bench_mount_scan bench_cold >/dev/null
[ -x "$build/tests/slow_fs" ] || { echo "slow_fs was not built (libfuse3-dev missing?)" >&2; exit 1; }
# The medium tree of the cold-scan benchmark (bench/cold_scan.sh), its first files in the
# order a walk meets them (folder by folder, depth first), copied with their data and
# holes; made once.
medium="$work/medium/tree"
tree="$work/medium-first-$files"
mnt="$work/slow-mount"
if [ ! -f "$tree/.complete" ]; then
  if [ ! -f "$work/medium/.complete" ]; then
    "$build/bench/bench_cold" "$work" 1 build medium
  fi
  rm -rf "$tree"
  mkdir -p "$tree"
  (cd "$medium" && find . -type f | head -n "$files" | tar -S -cf - -T - | tar -xf - -C "$tree")
  touch "$tree/.complete"
fi
mkdir -p "$mnt"
# One run of a command on a fresh mount: its wall seconds, then its output's first line.
once() {
  "$build/tests/slow_fs" "$tree" "$mnt" -f --delay-us="$delay" -o fsname=slowfs -o max_threads="$threads" 2>/dev/null &
  pid=$!
  while [ "$(stat -c %d "$mnt")" = "$(stat -c %d "$work")" ]; do sleep 0.05; done
  start=$(date +%s.%N)
  out=$("$@" 2>&1 | head -1) || true
  end=$(date +%s.%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  echo "$(echo "$end - $start" | bc) $out"
}
# The median of `runs` runs, with the last run's output.
row() {
  label=$1; shift
  times=""; last=""
  k=0
  while [ $k -lt "$runs" ]; do
    r=$(once "$@")
    times="$times ${r%% *}"
    last=${r#* }
    k=$((k + 1))
  done
  median=$(echo $times | tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
  printf "  %-40s %7.2f s   %s\n" "$label" "$median" "$last"
}
echo "slow mount, $delay us a call, $threads calls at once, $files files, median of $runs runs (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
row "ambrel-scan" "$build/ambrel-scan" "$mnt"
row "scanner, read-ahead" "$build/bench/bench_mount_scan" "$mnt" scan
row "scanner, statx through io_uring while waiting" "$build/bench/bench_mount_scan" "$mnt" scan waiting
row "bare walk, 32 threads" "$build/bench/bench_mount_scan" "$mnt" bare 32
row "du -s" du -s "$mnt"
echo "(load after: $(cut -d' ' -f1-3 /proc/loadavg))"
