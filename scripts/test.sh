#!/usr/bin/env bash
# Installs what is missing, builds Ambrel and runs every test:
#   0. format: the tracked C++ sources as clang-format lays them out (.clang-format),
#   1. asan:  the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer,
#   2. tsan:  the threaded scanner tests and the window tests with ThreadSanitizer,
#   3. tsa:   Clang's thread-safety analysis of the logic, ambrel-scan, the window and the tests,
#   4. deb:   the Debian package: built, unpacked and run, checked by dpkg-deb, the desktop
#             entry and AppStream validators and lintian (scripts/deb.sh),
#   5. fuzz:  the fuzz targets for a bounded time each,
#   6. win32: the Windows build (both architectures, cross-built with mingw-w64) and its
#             tests under wine (scripts/win32.sh).
# Stage names as arguments run only those stages (e.g. `bash scripts/test.sh asan tsan`).
# Each stage ends with the seconds it took; the run ends with every stage's time and the
# total. Builds go through ccache when it is installed.
#
# The clone may lie in a folder other users cannot enter (root's home, a 0700 home): the
# tests that run a program as an unprivileged user copy it to a temporary folder, and what
# that program reads from the clone (the ThreadSanitizer suppressions) is copied to a
# world-readable temporary folder first.
set -euo pipefail
cd "$(dirname "$0")/.."
STAGES=(format asan tsan tsa deb fuzz win32)
for s in "$@"; do
  [[ " ${STAGES[*]} " == *" $s "* ]] || { echo "unknown stage '$s' (stages: ${STAGES[*]})" >&2; exit 2; }
done
# wanted NAME ARGS...: whether stage NAME runs (every stage when no stage was named).
wanted() {
  local name=$1
  shift
  [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]
}

bash scripts/deps.sh

WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
JOBS=$(nproc)
# The first configuration of each build folder takes it (here and in the scripts below).
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

RUN_START=$SECONDS
TIMES=()
STAGE_NAME=""
STAGE_START=0
# stage NAME TITLE: ends the running stage (printing its time) and starts NAME.
stage() {
  end_stage
  STAGE_NAME=$1
  STAGE_START=$SECONDS
  echo "== $2"
}
end_stage() {
  [ -n "$STAGE_NAME" ] || return 0
  local took=$((SECONDS - STAGE_START))
  echo "== $STAGE_NAME: $took s"
  TIMES+=("$(printf '%-6s %5d s' "$STAGE_NAME" "$took")")
  STAGE_NAME=""
}

# A world-readable copy of what unprivileged programs read from the clone.
SHARED=$(mktemp -d /tmp/ambrel-test.XXXXXX)
trap 'rm -rf "$SHARED"' EXIT
chmod 755 "$SHARED"
install -m 644 tests/tsan.supp "$SHARED/tsan.supp"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# die_after_fork=0: the tests start programs (QProcess forks while Qt's threads run); the
# children exec at once. The suppressions are the world-readable copy: a test runs
# ambrel-scan as an unprivileged user, whose sanitizer reads them too.
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$SHARED/tsan.supp"

total=0
if wanted format "$@"; then
  stage format "Formatting (clang-format --dry-run --Werror over the tracked sources)"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi

if wanted asan "$@"; then
  stage asan "ASan+UBSan build and tests"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAMBREL_SANITIZE=address,undefined \
    -DAMBREL_WERROR=$WERROR -DAMBREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$JOBS"
  (cd build-asan && ctest --output-on-failure -j "$JOBS") | tee build-asan/ctest.log
  total=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p' build-asan/ctest.log | tail -n 1)
fi

if wanted tsan "$@"; then
  stage tsan "ThreadSanitizer build of the threaded tests and the window tests"
  # The window tests start, steer and stop scans from the interface thread, where the
  # worker's queued calls arrive. Qt's own libraries are not instrumented: tests/tsan.supp
  # silences reports that lie wholly inside them.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_SANITIZE=thread \
    -DAMBREL_WERROR=$WERROR -DAMBREL_BUILD_APP=ON -DAMBREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$JOBS" --target ambrel_tests ambrel_gui_tests ambrel
  build-tsan/tests/ambrel_tests --gtest_filter='*Thread*:*Scan*:*HardLink*'
  (cd build-tsan && tests/ambrel_gui_tests)
fi

if wanted tsa "$@"; then
  stage tsa "Clang thread-safety analysis (logic, ambrel-scan, the window and the tests)"
  # Compiled only (the tests run in the other stages).
  cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DAMBREL_THREAD_SAFETY=ON -DAMBREL_BUILD_APP=ON -DAMBREL_BUILD_TESTS=ON -DAMBREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsa -j "$JOBS"
fi

if wanted deb "$@"; then
  stage deb "Debian package (build, contents, unpacked run, desktop entry, AppStream, lintian)"
  bash scripts/deb.sh
fi

if wanted fuzz "$@" && [ -x scripts/fuzz.sh ]; then
  stage fuzz "Fuzzing"
  bash scripts/fuzz.sh
fi

if wanted win32 "$@"; then
  stage win32 "Windows build and tests under wine"
  mkdir -p build-win32
  bash scripts/win32.sh 2>&1 | tee build-win32/win32.log
  win_passed=$(sed -n 's/^win32: \([0-9]*\) tests passed under wine.*/\1/p' build-win32/win32.log | tail -n 1)
  [ -n "$win_passed" ] || { echo "win32: no count of passed tests" >&2; exit 1; }
  total=$(( ${total:-0} + win_passed ))
fi
end_stage

echo "Stage times:"
printf '  %s\n' "${TIMES[@]}"
echo "  total  $(printf '%5d' $((SECONDS - RUN_START))) s"
echo "All tests passed."
echo "Tests: ${total:-0} passed, 0 failed"
