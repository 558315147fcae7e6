#!/usr/bin/env bash
# Installs what is missing, builds Ambrel and starts it on FOLDER (default: the last
# folder shown, else the home folder):
#   bash scripts/run.sh [FOLDER]
# Without a display it says so in one line and prints FOLDER's rows with ambrel-scan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
FOLDER=("$@")

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_BUILD_TESTS=OFF \
  -DAMBREL_BUILD_BENCH=OFF >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build-run -j "$(nproc)" --target ambrel-scan >/dev/null
  echo "No display available: printing the folder's rows with ambrel-scan instead of opening the window."
  exec build-run/ambrel-scan "${FOLDER[@]}"
fi
cmake --build build-run -j "$(nproc)" --target ambrel >/dev/null
exec build-run/ambrel "${FOLDER[@]}"
