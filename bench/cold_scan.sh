#!/bin/sh
# Cold and warm scan tables of the medium and the 2 M-file trees beside du, gdu, ncdu and
# bare walks on 2, 8 and 32 threads: builds bench_cold optimised in build-bench/ and runs
# it. Cold runs drop the page cache, which needs root. The trees are built on the first
# run (some minutes, about 2 GB) under the work folder and reused.
#
#   bench/cold_scan.sh [work-dir [runs [cold|warm|both [medium|large|all [quick]]]]]
#       defaults: /work/benchdata, 3 runs, both, all; quick: only the bare walks and ambrel
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$src" -B "$src/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_BUILD_APP=OFF \
  -DAMBREL_BUILD_TESTS=OFF -DAMBREL_BUILD_BENCH=ON >/dev/null
cmake --build "$src/build-bench" --target bench_cold >/dev/null
exec "$src/build-bench/bench/bench_cold" "$@"
