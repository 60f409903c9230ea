#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: scripts/test.sh [preset]   (default, asan, tsan, windows)
# windows: the mingw-w64 cross build, its suite under wine, then the same jobs run by the Linux
# and the Windows station on one simulated camera folder, compared (scripts/windows-parity.sh),
# and the Windows ZIP made, unpacked and run (scripts/package-windows-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
if [[ "$preset" == windows ]]; then
  scripts/deps.sh windows
else
  scripts/deps.sh
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
if [[ "$preset" == windows ]]; then
  scripts/wine-run.sh --prepare
fi
ctest --preset "$preset" -j "$(nproc)"
if [[ "$preset" == windows ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target eeprom-station
  scripts/windows-parity.sh build/default/station/eeprom-station \
    build/windows/station/eeprom-station.exe
  scripts/package-windows-test.sh
fi
