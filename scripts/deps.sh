#!/usr/bin/env bash
# Installs what Ambrel needs to build, test and run on Debian 12 (as root, or with sudo).
# Does nothing when everything is already there.
set -euo pipefail
PKGS=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
      googletest libgtest-dev libbenchmark-dev
      qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
      xvfb xauth fonts-ipafont-gothic imagemagick locales
      util-linux coreutils ncdu gdu btrfs-progs xfsprogs fuse3 libfuse3-dev liburing-dev
      dpkg-dev lintian desktop-file-utils appstream)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# apt_get and apt_update: wait for a lock another apt or dpkg holds.
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
# The tests run the programs under a Japanese locale beside C.UTF-8 and C.
if ! locale -a 2>/dev/null | grep -ix 'ja_JP.utf8' >/dev/null; then
  echo "Generating the ja_JP.UTF-8 locale"
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
