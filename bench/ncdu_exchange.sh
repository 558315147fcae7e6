#!/bin/sh
# Import and export of the disk analysers' JSON export beside ncdu and gdu: seconds and
# peak memory (maximum resident set, /usr/bin/time) of
#   - a scan of the tree (ambrel-scan), ambrel-scan --export of it (target: at most 1.5x
#     the scan), ncdu -o of it (the file the imports read);
#   - ambrel-scan --import of ncdu's file beside ncdu -f FILE -o /dev/null and
#     gdu -f FILE -n -s (targets: faster, at most a fifth of their peak memory);
#   - the round trip: the totals of the import of our export equal the scan's.
# Builds ambrel-scan optimised in build-rel/. The tree is made on the first run under the
# work folder and reused: FILES files in folders of 100, three levels of folders.
#
#   bench/ncdu_exchange.sh [work-dir [files [runs [empty]]]]
#       defaults: /work/benchdata/ncdu, 200000, 3; empty: every file empty (a 2 M-file tree
#       then takes its inodes and folders only, not gigabytes)
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/work/benchdata/ncdu}
files=${2:-200000}
runs=${3:-3}
empty=${4:-}
cmake -S "$src" -B "$src/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_BUILD_APP=OFF \
  -DAMBREL_BUILD_TESTS=OFF -DAMBREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$src/build-rel" --target ambrel-scan >/dev/null
scan="$src/build-rel/ambrel-scan"
tree="$work/tree-$files$empty"
if [ ! -d "$tree" ]; then
  echo "making $tree ($files files)..."
  python3 - "$tree.part" "$files" "$empty" <<'PY'
import os, sys
root, n, empty = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "empty"
exts = [".txt", ".jpg", ".zip", ".mp4", ".html", ".exe", ".dat"]
made = 0
i = 0
while made < n:
    d = os.path.join(root, "a%03d" % (i // 1000), "b%02d" % (i // 10 % 100), "c%d" % (i % 10))
    os.makedirs(d, exist_ok=True)
    for k in range(min(100, n - made)):
        with open(os.path.join(d, "f%d%s" % (k, exts[k % len(exts)])), "wb") as f:
            if not empty:
                f.write(b"x" * ((k * 37) % 9000))
    made += 100
    i += 1
PY
  mv "$tree.part" "$tree"
fi
out="$work/out"
mkdir -p "$out"
cfg="$work/config"
mkdir -p "$cfg"
export XDG_CONFIG_HOME="$cfg" HOME="$work"

# "name seconds peak-KiB" of the best of $runs runs of a command (output to /dev/null).
measure() {
  name=$1
  shift
  best=""
  for r in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$out/time" "$@" >/dev/null 2>"$out/err" || { cat "$out/err"; exit 1; }
    t=$(cat "$out/time")
    if [ -z "$best" ] || [ "$(echo "$t $best" | awk '{print ($1 < $3)}')" = 1 ]; then best=$t; fi
  done
  printf '%-34s %8s s %10s KiB\n' "$name" $best
}

echo "tree: $tree ($files files), best of $runs runs, warm cache"
ncdu --ignore-config -x -o "$out/ncdu.json" "$tree" 2>/dev/null
measure "ambrel-scan (scan)" "$scan" --tsv "$tree"
measure "ambrel-scan --export" "$scan" --export "$out/ours.json" "$tree"
measure "ncdu -o (scan and export)" ncdu --ignore-config -x -o "$out/ncdu2.json" "$tree"
measure "ambrel-scan --import (ncdu's file)" "$scan" --import "$out/ncdu.json" --label bench
measure "ncdu -f FILE -o /dev/null" ncdu --ignore-config -f "$out/ncdu.json" -o /dev/null
measure "gdu -f FILE -n -s" gdu -f "$out/ncdu.json" -n -s -p
echo "export: $(stat -c %s "$out/ours.json") bytes, ncdu's: $(stat -c %s "$out/ncdu.json") bytes"
# The round trip: the first row (the tree's totals: size, occupied size, folders, files in
# the default columns; the volume share is left out, an import has no volume) of the scan
# and of the import of our export, in bytes.
a=$("$scan" --tsv --bytes "$tree" | sed -n 2p | cut -f2,3,5,6)
b=$("$scan" --tsv --bytes --import "$out/ours.json" --label roundtrip | sed -n 2p | cut -f2,3,5,6)
echo "scan totals:   $a"
echo "import totals: $b"
[ "$a" = "$b" ] && echo "round trip: equal" || { echo "round trip: DIFFERENT"; exit 1; }
