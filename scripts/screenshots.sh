#!/usr/bin/env bash
# Renders docs/screenshots/*.png headless: the factory face after an OK and after an NG job,
# and the update dialog in the middle of its job, against the simulated camera.
# Usage: scripts/screenshots.sh [build-dir]   (default: build/default, the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build="${1:-build/default}"
if [[ "$build" == build/default ]]; then
  cmake --preset default >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DEEPROM_BUILD_QT=ON >/dev/null
fi
cmake --build "$build" --target desktop_screenshots -j "${JOBS:-$(nproc)}"
QT_QPA_PLATFORM=offscreen "$build/tests/desktop/desktop_screenshots" docs/screenshots
