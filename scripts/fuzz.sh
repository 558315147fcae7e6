#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (fuzzer, address and undefined
# behaviour sanitizers) and runs each for a bounded time on a copy of its seed corpus.
# Fails when a target crashes, leaks or trips a sanitizer.
#   FUZZ_SECONDS   run time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
CXX=${FUZZ_CXX:-clang++}
OUT=build-fuzz
mkdir -p "$OUT"

# The logic library as CMake builds it (every source it lists), instrumented for the
# fuzzer, then each target linked against it.
cmake -S . -B "$OUT" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=Debug \
  -DAMBREL_SANITIZE=address,undefined "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -O1" \
  -DAMBREL_BUILD_APP=OFF -DAMBREL_BUILD_TESTS=OFF -DAMBREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$OUT" --target ambrel_logic
FLAGS=(-std=c++20 -g -O1 -I. -Iplatform/posix/include -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -fno-omit-frame-pointer)

for target in scan_data settings; do
  echo "-- building ${target}_fuzz"
  "$CXX" "${FLAGS[@]}" "fuzz/${target}_fuzz.cpp" "$OUT/libambrel_logic.a" -o "$OUT/${target}_fuzz" -lpthread
done

for target in scan_data settings; do
  echo "-- running ${target}_fuzz for ${SECONDS_PER_TARGET} s"
  work="$OUT/corpus_${target}"
  rm -rf "$work"
  mkdir -p "$work"
  cp fuzz/corpus/"$target"/* "$work"/
  # -rss_limit_mb keeps a runaway allocation a failure rather than a machine problem.
  "$OUT/${target}_fuzz" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" 2>"$OUT/${target}_fuzz.log" || {
      tail -n 60 "$OUT/${target}_fuzz.log"
      echo "FUZZ FAILURE in ${target}_fuzz (input saved as crash-* in $(pwd))"
      exit 1
    }
  grep -E "stat::number_of_executed_units|cov:" "$OUT/${target}_fuzz.log" | tail -n 2
done
echo "Fuzzing passed."
