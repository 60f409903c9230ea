#!/usr/bin/env bash
# Runs a Windows program under wine with a private prefix, quietly. Used by CTest as the cross
# build's emulator, and by hand: scripts/wine-run.sh build/windows/station/eeprom-station.exe --help
# `scripts/wine-run.sh --prepare` only makes the prefix: the first run on a fresh machine takes
# a minute for it, longer than CTest gives a test listing.
set -euo pipefail
export WINEPREFIX="${EEPROM_WINEPREFIX:-${TMPDIR:-/tmp}/eeprom-wine-$(id -u)}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/.eeprom-ready" ]]; then
  mkdir -p "$WINEPREFIX"
  # Two runs creating the prefix at once would race; the lock makes the second wait.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f "$WINEPREFIX/.eeprom-ready" ]]; then
    wineboot -i >/dev/null 2>&1 || true
    # Windows without a display: the null driver still gives windows and their messages, which
    # the trace monitor's window ("DBMonitor") needs.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.eeprom-ready"
  fi
  exec 9>&-
fi
if [[ "${1:-}" == --prepare ]]; then
  exit 0
fi
# One server kept for a while serves the many short test runs (each would start its own).
wineserver -p 30 >/dev/null 2>&1 || true
# Wine's own services (services.exe, winedevice.exe, ...) start with the first program after a
# quiet spell and inherit its standard output and error. Were those the caller's pipes, the
# caller (CTest) would wait for them to close until the services end, long after the program
# did: so the program writes into files, handed on once it has ended.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run-out.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run-err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
