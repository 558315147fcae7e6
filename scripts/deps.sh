#!/usr/bin/env bash
# Installs what Ambrel needs to build, test and run on Debian 12 (as root, or with sudo).
# Does nothing when everything is already there.
set -euo pipefail
PKGS=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
      googletest libgtest-dev libbenchmark-dev
      qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
      xvfb xauth fonts-ipafont-gothic imagemagick
      util-linux coreutils ncdu gdu
      dpkg-dev lintian desktop-file-utils appstream)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
