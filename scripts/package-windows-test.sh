#!/usr/bin/env bash
# Makes the Windows ZIP from the cross build (build/windows), unpacks it into a scratch folder
# and runs what it holds under wine as a line engineer would: the station's version, and a
# factory job and a user update on a copy of the example station folder from the ZIP.
# Called by scripts/test.sh windows after the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
build=build/windows
rm -rf "$build/package"
(cd "$build" && cpack -G ZIP -B package >/dev/null)
shopt -s nullglob
zips=("$build"/package/eeprom-tool-*-windows-x86_64.zip)
if ((${#zips[@]} != 1)); then
  echo "package-windows-test: expected one ZIP in $build/package, found ${#zips[@]}" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "${zips[0]}" -d "$work"
top="$work/$(basename "${zips[0]}" .zip)"
for f in eeprom-station.exe README.md docs/station.md examples/station/Setting.ini \
         examples/station/image.bin examples/station/SimCamera/camera.ini; do
  [[ -e "$top/$f" ]] || { echo "package-windows-test: $f is not in the ZIP" >&2; exit 1; }
done
run() { "$repo/scripts/wine-run.sh" "$top/eeprom-station.exe" "$@"; }
version="$(run --version)"
[[ "$version" == *1.17* ]] || { echo "package-windows-test: --version says '$version'" >&2; exit 1; }
cd "$top/examples/station"
out="$(run factory --camera sim:SimCamera --no-wait --quiet 2>/dev/null)"
[[ "$out" == OK ]] || { echo "package-windows-test: factory job printed '$out'" >&2; exit 1; }
# The update reports as the user face does, with its success box (on standard error).
err="$(run update --camera sim:UpdateCamera --no-wait --quiet 2>&1 >/dev/null)"
[[ "$err" == "SUCCESS: Write EEPROM succesful !"* ]] ||
  { echo "package-windows-test: update said '$err'" >&2; exit 1; }
echo "package-windows-test: $(basename "${zips[0]}") ($(stat -c %s "$repo/${zips[0]}") bytes): version, factory OK, update SUCCESS"
