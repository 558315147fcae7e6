#!/usr/bin/env bash
# Runs a Windows program under wine for ctest (the build's cross-compiling emulator).
# Needs WINEPREFIX and AMBREL_WINE (the wine loader to use) from scripts/win32.sh.
# Fails when wine could not start the program, and, for a GoogleTest program run without
# --gtest_list_tests, when its output does not end with a passing summary of at least
# one test: a test program that did not really run never passes.
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX not set}" "${AMBREL_WINE:?AMBREL_WINE not set}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$AMBREL_WINE" "$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ]; then
  echo "wine-run: $1 exited with $rc" >&2
  exit "$rc"
fi
case "$(basename "$1")" in
  *_tests.exe)
    case " $* " in *" --gtest_list_tests "*) exit 0 ;; esac
    if ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$out" || grep -q '^\[  FAILED  \]' "$out"; then
      echo "wine-run: $1 ran no test or did not report a pass" >&2
      exit 1
    fi
    ;;
esac
exit 0
