#!/usr/bin/env bash
# Installs what is missing, builds Ambrel and runs every test:
#   1. the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer,
#   2. the threaded scanner tests and the window tests with ThreadSanitizer,
#   3. Clang's thread-safety analysis of the logic library and ambrel-scan,
#   4. the Debian package: built, unpacked and run, checked by dpkg-deb, the desktop
#      entry and AppStream validators and lintian (scripts/deb.sh),
#   5. the fuzz targets for a bounded time each,
#   6. the Windows build (both architectures, cross-built with mingw-w64) and its tests
#      under wine (scripts/win32.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/deps.sh

WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
JOBS=$(nproc)

echo "== ASan+UBSan build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAMBREL_SANITIZE=address,undefined \
  -DAMBREL_WERROR=$WERROR -DAMBREL_BUILD_BENCH=ON >/dev/null
cmake --build build-asan -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
(cd build-asan && ctest --output-on-failure -j "$JOBS") | tee build-asan/ctest.log
total=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p' build-asan/ctest.log | tail -n 1)

echo "== ThreadSanitizer build of the threaded tests and the window tests"
# The window tests start, steer and stop scans from the interface thread, where the
# worker's queued calls arrive. Qt's own libraries are not instrumented: tests/tsan.supp
# silences reports that lie wholly inside them.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_SANITIZE=thread \
  -DAMBREL_WERROR=$WERROR -DAMBREL_BUILD_APP=ON -DAMBREL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$JOBS" --target ambrel_tests ambrel_gui_tests ambrel
# die_after_fork=0: the tests start programs (QProcess forks while Qt's threads run); the
# children exec at once.
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp"
build-tsan/tests/ambrel_tests --gtest_filter='*Thread*:*Scan*:*HardLink*'
(cd build-tsan && tests/ambrel_gui_tests)

echo "== Clang thread-safety analysis (logic library and ambrel-scan)"
cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DAMBREL_THREAD_SAFETY=ON -DAMBREL_BUILD_APP=OFF -DAMBREL_BUILD_TESTS=OFF -DAMBREL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsa -j "$JOBS" --target ambrel_logic ambrel-scan

echo "== Debian package (build, contents, unpacked run, desktop entry, AppStream, lintian)"
bash scripts/deb.sh

if [ -x scripts/fuzz.sh ]; then
  echo "== Fuzzing"
  bash scripts/fuzz.sh
fi
echo "== Windows build and tests under wine"
mkdir -p build-win32
bash scripts/win32.sh 2>&1 | tee build-win32/win32.log
win_passed=$(sed -n 's/^win32: \([0-9]*\) tests passed under wine.*/\1/p' build-win32/win32.log | tail -n 1)
[ -n "$win_passed" ] || { echo "win32: no count of passed tests" >&2; exit 1; }
total=$(( ${total:-0} + win_passed ))

echo "All tests passed."
echo "Tests: ${total:-0} passed, 0 failed"
