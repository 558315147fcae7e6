#!/usr/bin/env bash
# Builds the Debian package build-deb/ambrel_<version>_<arch>.deb (a release build with
# Debian's hardening flags, stripped) and checks it:
#   - its control fields and the files it must hold (dpkg-deb --info/--contents),
#   - unpacked into a fresh root-owned folder: the unpacked ambrel-scan runs, answers
#     --version and, being an installed copy, saves its tree under $XDG_CONFIG_HOME/ambrel,
#   - apt-get install of it, simulated: its dependencies resolve on this system,
#   - the desktop entry (desktop-file-validate) and the AppStream file (appstreamcli),
#   - lintian: its output is printed; an error fails, warnings are listed.
# Install the result with: sudo apt-get install ./build-deb/ambrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
start=$SECONDS

# Debian's flags (hardening: fortify, stack protector, relro, now), as a package build uses.
# Warnings do not fail this build: -Werror is the sanitizer build's gate, and GCC 12 at -O2
# gives false alarms inside the standard library (-Wrestrict, -Wstringop-overflow). They
# are counted below.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_WERROR=OFF \
  -DAMBREL_BUILD_TESTS=OFF -DAMBREL_BUILD_BENCH=OFF >/dev/null
if ! cmake --build build-deb -j "$JOBS" >build-deb/build.log 2>&1; then
  cat build-deb/build.log
  exit 1
fi
echo "release build: $(grep -c 'warning:' build-deb/build.log || true) compiler warnings (build-deb/build.log)"
grep 'warning:' build-deb/build.log || true
rm -f build-deb/ambrel_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(Ambrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build-deb/ambrel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $deb"; ls build-deb/*.deb 2>/dev/null; exit 1; }

fail() { echo "package check failed: $*" >&2; exit 1; }

dpkg-deb --info "$deb"
info=$(dpkg-deb --field "$deb")
for dep in libqt6widgets6 qt6-qpa-plugins "fonts-ipafont-gothic | fonts-noto-cjk" qt6-translations-l10n; do
  grep -q "^Depends:.*$dep" <<<"$info" || fail "Depends lacks $dep"
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in ./usr/bin/ambrel ./usr/bin/ambrel-scan ./usr/share/applications/ambrel.desktop \
    ./usr/share/metainfo/org.ambrel.ambrel.metainfo.xml ./usr/share/ambrel/installed \
    ./usr/share/man/man1/ambrel.1.gz ./usr/share/man/man1/ambrel-scan.1.gz \
    ./usr/share/doc/ambrel/copyright ./usr/share/doc/ambrel/changelog.gz; do
  grep -qxF "$f" <<<"$contents" || fail "missing $f"
done
for size in 16 32 48 64 128 256; do
  grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/ambrel.png" <<<"$contents" || fail "missing ${size}px icon"
done
! dpkg-deb --contents "$deb" | awk '$2 != "root/root"' | grep . || fail "files not owned by root"

# Unpacked into a fresh root-owned folder, run as an installed copy.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 755 "$tmp/root" "$tmp/home" "$tmp/data"
dpkg-deb -x "$deb" "$tmp/root"
[ "$(stat -c %U "$tmp/root/usr/bin/ambrel-scan")" = root ] || fail "unpacked files not owned by root"
got=$("$tmp/root/usr/bin/ambrel-scan" --version)
echo "unpacked: $got"
[ "$got" = "ambrel-scan $version" ] || fail "ambrel-scan --version gave '$got'"
[ "$("$tmp/root/usr/bin/ambrel" --version)" = "ambrel $version" ] || fail "ambrel --version"
echo data >"$tmp/data/file.txt"
env -u XDG_CONFIG_HOME HOME="$tmp/home" "$tmp/root/usr/bin/ambrel-scan" --tsv --save "$tmp/data" >/dev/null 2>&1
ls "$tmp/home/.config/ambrel"/Drive_*.dat >/dev/null || fail "the installed copy saved no tree in ~/.config/ambrel"
! ls "$tmp/root/usr/bin" | grep -q '^Drive_' || fail "the installed copy saved its tree in usr/bin"

# What `apt-get install ./<deb>` would do here (simulated): its dependencies resolve.
apt-get install -s --no-install-recommends "./$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt cannot install it"; }
echo "apt-get install (simulated): $(grep -c '^Inst ' "$tmp/apt.log" || true) packages to install"

desktop-file-validate "$tmp/root/usr/share/applications/ambrel.desktop"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/org.ambrel.ambrel.metainfo.xml"

# lintian (it warns when run as root; that line is not about the package).
lintian_out=$(lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "$lintian_out"
! grep -q '^E: ' <<<"$lintian_out" || fail "lintian reports errors"
echo "Debian package $deb checked in $((SECONDS - start)) s."
