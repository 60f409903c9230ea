#!/usr/bin/env bash
# Runs a Windows program under wine with a private prefix, quietly. Used by CTest as the cross
# build's emulator, and by hand: scripts/wine-run.sh build/windows/station/eeprom-station.exe --help
set -euo pipefail
export WINEPREFIX="${EEPROM_WINEPREFIX:-${TMPDIR:-/tmp}/eeprom-wine-$(id -u)}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$WINEPREFIX"
  # Two runs creating the prefix at once would race; the lock makes the second wait.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1 || true
  exec 9>&-
fi
exec wine "$@"
