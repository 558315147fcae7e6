#!/bin/sh
# A cold scan over a slow mount beside du: the FUSE file system of the tests (slow_fs)
# shows a tree of 50,000 files with 1 ms added to every lookup, getattr, readdir and
# statfs, mounted afresh for each run so that the kernel holds nothing of it. Prints the
# seconds of ambrel-scan (its read-ahead on), ambrel-scan on one thread, and du -s.
# Needs root and /dev/fuse; the tree is made once under the work folder.
#
#   bench/slow_mount_scan.sh BUILD-DIR [work-dir [delay-us [files]]]
#       defaults: /work/benchdata, 1000 us, 50000 files
set -e
build=$(cd "$1" && pwd)
work=${2:-/work/benchdata}
delay=${3:-1000}
files=${4:-50000}
tree="$work/slow-mount-tree-$files"
mnt="$work/slow-mount"
if [ ! -f "$tree/.complete" ]; then
  mkdir -p "$tree"
  # 50 files a folder, 25 folders a level: a tree as wide and deep as a home folder's.
  i=0
  while [ $i -lt $((files / 50)) ]; do
    d="$tree/d$((i % 25))/e$((i / 25 % 25))/f$i"
    mkdir -p "$d"
    (cd "$d" && for k in $(seq 1 50); do head -c $((k * 97)) /dev/zero > "x$k.bin"; done)
    i=$((i + 1))
  done
  touch "$tree/.complete"
fi
mkdir -p "$mnt"
run() {
  "$build/tests/slow_fs" "$tree" "$mnt" --delay-us="$delay" -o fsname=slowfs &
  pid=$!
  while [ "$(stat -c %d "$mnt")" = "$(stat -c %d "$work")" ]; do sleep 0.05; done
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  echo "$end - $start" | bc
}
echo "slow mount, $delay us a call, $files files:"
echo "  ambrel-scan:            $(run "$build/ambrel-scan" "$mnt") s"
echo "  ambrel-scan one thread: $(run "$build/ambrel-scan" --one-thread "$mnt") s"
echo "  du -s:                  $(run du -s "$mnt") s"
