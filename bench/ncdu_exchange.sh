#!/bin/sh
# Import and export of the disk analysers' JSON export beside ncdu and gdu: seconds and
# peak memory (maximum resident set, /usr/bin/time) of
#   - a scan of the tree (ambrel-scan), ambrel-scan --export of it (target: at most 1.5x
#     the scan), ncdu -o of it (the file the imports read);
#   - ambrel-scan --import of ncdu's file (the scan is kept under its key, and from the
#     second run on the one kept before is read as the baseline, as every import after
#     the first does) beside ncdu -f FILE to its first screen (in a pseudo terminal of
#     80x24, until the browser's "Total disk usage" shows), ncdu -f FILE -o /dev/null
#     (which streams to its output and builds no tree) and gdu -f FILE -n -s (targets:
#     faster, at most a fifth of their peak memory);
#   - 10^7 files in one folder: ambrel-scan --import beside ncdu -f FILE -o /dev/null;
#   - the round trip: the import of our export gives the scan's report of the tree's root,
#     every row (the root and each subfolder: size, occupied size, folders, files).
# Builds ambrel-scan and the tree maker optimised in build-rel/. Prints the load average
# before and after, as other work on the machine slows every figure.
#
#   bench/ncdu_exchange.sh [work-dir [large|medium|N [runs]]]
#       defaults: /work/benchdata/ncdu, large, 3
#       large, medium: bench_tree.h's trees (2,000,000 files in 190,000 folders without
#       data; 500,000 files in 50,000 folders); N: N files in folders of 100, three levels
#       of folders (200000 gives the tree of the earlier figures)
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/work/benchdata/ncdu}
size=${2:-large}
runs=${3:-3}
cmake -S "$src" -B "$src/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_BUILD_APP=OFF \
  -DAMBREL_BUILD_TESTS=OFF -DAMBREL_BUILD_BENCH=ON >/dev/null
cmake --build "$src/build-rel" --target ambrel-scan make_tree >/dev/null
scan="$src/build-rel/ambrel-scan"
mkdir -p "$work"
case $size in
  large | medium)
    "$src/build-rel/bench/make_tree" "$work/$size" "$size"
    tree="$work/$size/tree"
    ;;
  *)
    tree="$work/tree-$size"
    if [ ! -d "$tree" ]; then
      echo "making $tree ($size files)..."
      python3 - "$tree.part" "$size" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
exts = [".txt", ".jpg", ".zip", ".mp4", ".html", ".exe", ".dat"]
made = 0
i = 0
while made < n:
    d = os.path.join(root, "a%03d" % (i // 1000), "b%02d" % (i // 10 % 100), "c%d" % (i % 10))
    os.makedirs(d, exist_ok=True)
    for k in range(min(100, n - made)):
        with open(os.path.join(d, "f%d%s" % (k, exts[k % len(exts)])), "wb") as f:
            f.write(b"x" * ((k * 37) % 9000))
    made += 100
    i += 1
PY
      mv "$tree.part" "$tree"
    fi
    ;;
esac
out="$work/out-$size"
mkdir -p "$out"
cfg="$work/config"
mkdir -p "$cfg"
export XDG_CONFIG_HOME="$cfg" HOME="$work"

# Runs a terminal program in a pseudo terminal and prints the seconds until its screen
# shows a marker; then quits it with the keys given.
cat >"$out/first_screen.py" <<'PY'
import fcntl, os, pty, select, struct, sys, termios, time
marker, keys, argv = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3:]
start = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(TERM="xterm", LINES="24", COLUMNS="80")
    os.execvp(argv[0], argv)
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
seen, shown = b"", None
while True:
    if not select.select([fd], [], [], 900)[0]:
        break
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    seen = (seen + data)[-8192:]
    if shown is None and marker in seen:
        shown = time.monotonic() - start
        os.write(fd, keys)
os.waitpid(pid, 0)
print("%.2f" % shown if shown is not None else "never")
PY

# Prints "name seconds peak-KiB" of the best of $runs runs of a command (output to
# /dev/null). With screen=MARKER the seconds are those until a terminal program's screen
# shows MARKER (then it is quit with q).
best_of() {
  name=$1
  shift
  best=""
  for r in $(seq "$runs"); do
    if [ -n "$screen" ]; then
      shown=$(python3 "$out/first_screen.py" "$screen" q /usr/bin/time -f "%M" -o "$out/time" "$@")
      t="$shown $(cat "$out/time")"
    else
      /usr/bin/time -f "%e %M" -o "$out/time" "$@" >/dev/null 2>"$out/err" || { cat "$out/err"; exit 1; }
      t=$(cat "$out/time")
    fi
    if [ -z "$best" ] || [ "$(echo "$t $best" | awk '{print ($1 < $3)}')" = 1 ]; then best=$t; fi
  done
  printf '%-40s %8s s %10s KiB\n' "$name" $best
}

echo "tree: $tree, best of $runs runs, warm cache; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
ncdu --ignore-config -x -o "$out/ncdu.json" "$tree" 2>/dev/null
"$scan" --export "$out/ours.json" "$tree" 2>/dev/null || [ $? = 1 ]
echo "files: $(grep -o '"name"' "$out/ncdu.json" | wc -l) entries; ncdu's export $(stat -c %s "$out/ncdu.json") bytes," \
  "ours $(stat -c %s "$out/ours.json") bytes"
screen=
best_of "ambrel-scan (scan)" "$scan" --tsv "$tree"
best_of "ambrel-scan --export" "$scan" --export "$out/ours.json" "$tree"
best_of "ncdu -o (scan and export)" ncdu --ignore-config -x -o "$out/ncdu2.json" "$tree"
best_of "ambrel-scan --import (ncdu's file)" "$scan" --import "$out/ncdu.json" --label bench
best_of "ncdu -f FILE -o /dev/null" ncdu --ignore-config -f "$out/ncdu.json" -o /dev/null
best_of "gdu -f FILE -n -s" gdu -f "$out/ncdu.json" -n -s -p
screen="Total disk usage"
best_of "ncdu -f FILE (to its first screen)" ncdu --ignore-config -f "$out/ncdu.json"
screen=
# 10^7 files in one folder (the bad input's wide case): read in memory that does not grow
# with the files, beside ncdu's streaming read of it (the tree-building readers would
# take gigabytes and are left out).
if [ ! -f "$work/siblings.json" ]; then
  python3 - "$work/siblings.json" <<'PY'
import sys
with open(sys.argv[1] + ".part", "w") as f:
    f.write('[1,2,{"progname":"bench"},\n[{"name":"/siblings"}')
    chunk = ',\n{"name":"f","asize":1}' * 100000
    for _ in range(100):
        f.write(chunk)
    f.write("]]\n")
PY
  mv "$work/siblings.json.part" "$work/siblings.json"
fi
best_of "ambrel-scan --import (10^7 siblings)" "$scan" --import "$work/siblings.json" --label siblings
best_of "ncdu -f (10^7 siblings) -o /dev/null" ncdu --ignore-config -f "$work/siblings.json" -o /dev/null
# The round trip: the report of the tree's root from the scan and from the import of our
# export, in bytes, sorted by name; the volume share (a column the import has no volume
# for) is left out.
# The first row's name (the folder's path) differs and is left out too.
rows() { awk -F '\t' 'BEGIN { OFS = "\t" } NR > 1 { if (NR == 2) $1 = "(root)"; print }' | cut -f1-3,5-; }
{ "$scan" --tsv --bytes --sort 0 "$tree" || [ $? = 1 ]; } | rows >"$out/scan.tsv"
{ "$scan" --tsv --bytes --sort 0 --import "$out/ours.json" --label roundtrip || [ $? = 1 ]; } | rows >"$out/import.tsv"
echo "root:        $(head -1 "$out/scan.tsv" | cut -f2-)"
if cmp -s "$out/scan.tsv" "$out/import.tsv"; then
  echo "round trip: equal ($(wc -l <"$out/scan.tsv") rows)"
else
  echo "round trip: DIFFERENT"
  diff "$out/scan.tsv" "$out/import.tsv" | head
  exit 1
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
