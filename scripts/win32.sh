#!/usr/bin/env bash
# The Windows build: cross-builds the logic library, ambrel-scan.exe and the test suite
# with mingw-w64 (posix thread model) and runs the tests under wine with the Japanese
# code page (932). Installs what it needs on Debian 12 (as root, or with sudo).
#
# Both builds, 32-bit (i686) and 64-bit (x86_64), are always made. The x86_64 build's
# tests run under wine64 everywhere; the i686 build's run as well where this machine can
# execute 32-bit programs (a kernel without ia32 emulation cannot start wine's 32-bit
# loader at all). The script says which ran, and ends with one line that counts the
# tests that passed: "win32: N tests passed under wine (...)".
#
# Output: build-win32/ (GoogleTest per architecture, the builds, one wine prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${AMBREL_WIN32_BUILD:-$ROOT/build-win32}
START=$(date +%s)
JOBS=$(nproc)
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# apt_get and apt_update: wait for a lock another apt or dpkg holds.
source "$ROOT/scripts/apt.sh"

step() { echo "== win32: $* ($(( $(date +%s) - START )) s)"; }

# --- Packages --------------------------------------------------------------------------
step "packages"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
PKGS=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 locales
      googletest cmake ninja-build)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
# Wine takes its ANSI code page from the locale: ja_JP.UTF-8 gives 932 (Shift-JIS).
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  $SUDO localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

# --- Which builds run --------------------------------------------------------------------
ARCHES=(i686 x86_64)
RUN_ARCHES=(x86_64)
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  RUN_ARCHES=(i686 x86_64)
else
  echo "win32: this machine cannot execute 32-bit programs (wine's 32-bit loader does not start;"
  echo "       $(uname -sr); see 'dmesg | grep 32-bit'). The i686 build is compiled and linked;"
  echo "       only the x86_64 build's tests run, under wine64."
fi
wine_for() { [ "$1" = i686 ] && echo /usr/lib/wine/wine || echo /usr/lib/wine/wine64; }
AMBREL_WINE=$(wine_for x86_64)

# --- Builds --------------------------------------------------------------------------------
export AMBREL_WINE WINEPREFIX="$OUT/wineprefix" WINEDEBUG=-all WINELOADER="$AMBREL_WINE"
export WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
unset DISPLAY WAYLAND_DISPLAY

for arch in "${ARCHES[@]}"; do
  toolchain=$ROOT/cmake/mingw-$arch.cmake
  gtest=$OUT/$arch/gtest
  if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    step "GoogleTest for $arch"
    rm -rf "$OUT/$arch/gtest-build"
    cmake -S /usr/src/googletest -B "$OUT/$arch/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$OUT/$arch/gtest-build" -j "$JOBS" >/dev/null
    cmake --install "$OUT/$arch/gtest-build" >/dev/null
  fi
  step "build for $arch"
  cmake -S . -B "$OUT/$arch/ambrel" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Debug -DAMBREL_PLATFORM=win32 -DAMBREL_WERROR=$WERROR \
    -DAMBREL_BUILD_APP=OFF -DAMBREL_BUILD_BENCH=OFF -DGTest_DIR="$gtest/lib/cmake/GTest" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/wine-run.sh" > "$OUT/$arch/configure.log"
  grep -h "Linux-only test files" "$OUT/$arch/configure.log" || true
  cmake --build "$OUT/$arch/ambrel" -j "$JOBS"
  file "$OUT/$arch/ambrel/tests/ambrel_tests.exe"
done

# --- Tests under wine ----------------------------------------------------------------------
# One prefix for both: made by wine64, it runs 64-bit and 32-bit programs.
step "wine prefix"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
/usr/lib/wine/wineserver64 -p
trap '/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
fi
passed=0
for arch in "${RUN_ARCHES[@]}"; do
  export AMBREL_WINE WINELOADER
  AMBREL_WINE=$(wine_for "$arch")
  WINELOADER=$AMBREL_WINE
  if ! "$AMBREL_WINE" "$OUT/$arch/ambrel/tests/ambrel_tests.exe" --gtest_list_tests >/dev/null 2>&1; then
    echo "win32: wine cannot start the $arch test program" >&2
    exit 1
  fi
  step "tests of the $arch build under wine"
  if ! (cd "$OUT/$arch/ambrel" && ctest -V --no-tests=error > ctest.log 2>&1); then
    cat "$OUT/$arch/ambrel/ctest.log"
    echo "win32: tests of the $arch build failed under wine" >&2
    exit 1
  fi
  grep -hE '\[==========\] [0-9]+ tests? from .* ran|\[  PASSED  \]|\[  SKIPPED \]|tests passed' "$OUT/$arch/ambrel/ctest.log"
  n=$(sed -n 's/.*\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$OUT/$arch/ambrel/ctest.log" | awk '{s+=$1} END {print s+0}')
  passed=$((passed + n))
done
RUN_ARCH=x86_64
AMBREL_WINE=$(wine_for "$RUN_ARCH")
WINELOADER=$AMBREL_WINE

# --- ambrel-scan.exe against the Linux ambrel-scan ---------------------------------------
# The same fixture folder through both programs must give the same rows. Left out of the
# fixture, because the platforms count them differently: hard links (Linux adds a file's
# sizes once, Windows at every link), symbolic links (Linux lists the link itself, wine
# shows its target), the attribute column (Windows files carry the archive bit) and the
# creation date (Linux birth time, wine's own), and rows that tie under the sort (they
# keep the order in which the file system lists them, which differs). Windows writes CR
# LF line ends.
step "ambrel-scan.exe against ambrel-scan"
if [ -d "$ROOT/build-asan" ]; then
  cmake --build "$ROOT/build-asan" --target ambrel-scan >/dev/null
  LINUX_SCAN=$ROOT/build-asan/ambrel-scan
else
  cmake -S . -B "$OUT/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_BUILD_APP=OFF \
    -DAMBREL_BUILD_TESTS=OFF -DAMBREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$OUT/linux" -j "$JOBS" --target ambrel-scan >/dev/null
  LINUX_SCAN=$OUT/linux/ambrel-scan
fi
FX=$OUT/scan-fixture
rm -rf "$FX"
mkdir -p "$FX/alpha/deep" "$FX/beta" "$FX/表ソ/能" "$FX/.hidden" "$FX/empty"
head -c 5000 /dev/zero > "$FX/alpha/a.zip"
head -c 100 /dev/zero > "$FX/alpha/deep/b.jpg"
head -c 70000 /dev/zero > "$FX/beta/c.exe"
head -c 1 /dev/zero > "$FX/表ソ/d.txt"
head -c 4096 /dev/zero > "$FX/表ソ/能/予定表.doc"
head -c 12345 /dev/zero > "$FX/top.html"
head -c 10 /dev/zero > "$FX/.hidden/e"
: > "$FX/zero.txt"
# Names for the name order: digits, Latin, full-width Latin, kana (half-width too), a
# symbol, kanji of different readings and levels; each folder with its own size and
# occupied size, so that no two tie under any of the sorts.
k=3
for name in 10 2 abc ABD ＺＺ あさ ソフト ｿﾌﾄｳｪｱ ① 空フォルダ 写真 表 丼 髙; do
  mkdir "$FX/$name"
  head -c $((k * 4096 + 100)) /dev/zero > "$FX/$name/a"
  k=$((k + 1))
done
find "$FX" -exec touch -h -d '2024-03-04 05:06:07' {} +
FX_WIN="Z:$(echo "$FX" | tr / '\\')"
compared=0
for args in "--bytes --files --sort 6" "--units --files --sort 7r" "--tsv --files --sort 0"; do
  # shellcheck disable=SC2086
  "$LINUX_SCAN" $args "$FX" > "$OUT/scan-linux.txt"
  # shellcheck disable=SC2086
  "$AMBREL_WINE" "$OUT/$RUN_ARCH/ambrel/ambrel-scan.exe" $args "$FX_WIN" 2>/dev/null | tr -d '\r' > "$OUT/scan-windows.txt" || { echo "win32: ambrel-scan.exe failed under wine" >&2; exit 1; }
  if ! diff -u "$OUT/scan-linux.txt" "$OUT/scan-windows.txt"; then
    echo "win32: ambrel-scan.exe $args printed other rows than ambrel-scan" >&2
    exit 1
  fi
  [ "$(wc -l < "$OUT/scan-linux.txt")" -ge 8 ] || { echo "win32: ambrel-scan printed too few rows" >&2; exit 1; }
  compared=$((compared + 1))
done
echo "ambrel-scan.exe and ambrel-scan print the same rows ($compared runs):"
cat "$OUT/scan-linux.txt"

# Under a Western code page the Japanese names cannot be shown: they are escaped, and the
# sizes and counts stay those of the Linux report; the run says so and ends with status 1.
step "ambrel-scan.exe under a Western code page"
args="--tsv --bytes --files --sort 6"
# shellcheck disable=SC2086
"$LINUX_SCAN" $args "$FX" | cut -f2- > "$OUT/scan-linux.txt"
status=0
# shellcheck disable=SC2086
LANG=C.UTF-8 LC_ALL=C.UTF-8 "$AMBREL_WINE" "$OUT/$RUN_ARCH/ambrel/ambrel-scan.exe" $args "$FX_WIN" \
  2> "$OUT/scan-windows.err" | tr -d '\r' | cut -f2- > "$OUT/scan-windows.txt" || status=$?
if [ "$status" -ne 1 ] || ! grep -q "code page cannot show" "$OUT/scan-windows.err"; then
  cat "$OUT/scan-windows.err"
  echo "win32: ambrel-scan.exe under a Western code page ended with $status without naming the escaped names" >&2
  exit 1
fi
if ! diff -u "$OUT/scan-linux.txt" "$OUT/scan-windows.txt"; then
  echo "win32: ambrel-scan.exe under a Western code page printed other figures than ambrel-scan" >&2
  exit 1
fi
echo "ambrel-scan.exe under a Western code page: the same figures; $(grep -h "code page" "$OUT/scan-windows.err")"
# A folder named by its escaped name ("表" is ?8868) is found and scanned.
status=0
LANG=C.UTF-8 LC_ALL=C.UTF-8 "$AMBREL_WINE" "$OUT/$RUN_ARCH/ambrel/ambrel-scan.exe" --tsv --bytes "$FX_WIN\\?8868" \
  2>/dev/null | tr -d '\r' > "$OUT/scan-windows.txt" || status=$?
if [ "$status" -gt 1 ] || ! grep -q "57,444" "$OUT/scan-windows.txt"; then
  cat "$OUT/scan-windows.txt"
  echo "win32: ambrel-scan.exe could not scan a folder named by its escaped name (status $status)" >&2
  exit 1
fi

step "done"
echo "win32: $passed tests passed under wine (builds run: ${RUN_ARCHES[*]}; built: ${ARCHES[*]})"
