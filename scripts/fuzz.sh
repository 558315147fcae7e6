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

# The logic files the two targets need.
LOGIC=(core/scan_data.cpp core/folder_tree.cpp core/categories.cpp core/mbcs.cpp
       settings/settings.cpp platform/posix/FileIO.cpp platform/posix/PosixPlatform.cpp
       view/drives.cpp)
FLAGS=(-std=c++20 -g -O1 -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -fno-omit-frame-pointer -DAMBREL_VERSION=\"fuzz\")

for target in scan_data settings; do
  echo "-- building ${target}_fuzz"
  "$CXX" "${FLAGS[@]}" "fuzz/${target}_fuzz.cpp" "${LOGIC[@]}" -o "$OUT/${target}_fuzz" -lpthread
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
