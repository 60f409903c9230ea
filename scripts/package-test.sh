#!/usr/bin/env bash
# Builds the .deb from the default build (build/default, reused when the tests built it
# already), installs it with apt-get as a user would, and runs the installed programs: the
# station's version, a factory job and a user update on the example's simulated cameras, and
# the man page. Purges the package again at the end unless it was installed before.
# Runs as root (apt-get); CI calls it after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

scripts/deps.sh
# Packaging only: dpkg-shlibdeps (dpkg-dev) and file, which CPack uses to find the programs.
if ! command -v dpkg-shlibdeps >/dev/null || ! command -v file >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends dpkg-dev file
fi

build=build/default
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B package >/dev/null)
shopt -s nullglob
debs=("$build"/package/eeprom-tool_*.deb)
if ((${#debs[@]} != 1)); then
  echo "package-test: expected one .deb in $build/package, found ${#debs[@]}" >&2
  exit 1
fi
deb="$repo/${debs[0]}"
echo "package: ${deb#"$repo"/}" >&2
dpkg-deb --field "$deb" Package Version Depends >&2

was_installed=0
if dpkg-query -W -f='${Status}' eeprom-tool 2>/dev/null | grep -q 'install ok installed'; then
  was_installed=1
fi
work="$(mktemp -d)"
cleanup() {
  cd "$repo"
  rm -rf "$work"
  if ((was_installed == 0)); then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y eeprom-tool >/dev/null || true
  fi
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"

fail() {
  echo "package-test: $*" >&2
  exit 1
}

# The programs come from the package, not from the build folder.
for program in eeprom-station eeprom-tool eeprom-tool-sim; do
  [[ "$(command -v "$program")" == /usr/bin/$program ]] || fail "/usr/bin/$program is not installed"
done
for file in /usr/lib/udev/rules.d/70-eeprom-cameras.rules \
  /usr/share/doc/eeprom-tool/README.md /usr/share/doc/eeprom-tool/docs/station.md \
  /usr/share/doc/eeprom-tool/examples/station/Setting.ini; do
  [[ -f "$file" ]] || fail "$file is not installed"
done
# Minimal images exclude /usr/share/man from every package (dpkg path-exclude), so the man page
# is looked for in the package itself, and rendered where it was installed.
dpkg-deb --contents "$deb" | grep -q ' ./usr/share/man/man1/eeprom-station.1.gz$' ||
  fail "the .deb holds no man page"
if [[ -f /usr/share/man/man1/eeprom-station.1.gz ]] && command -v man >/dev/null; then
  man -P cat eeprom-station 2>/dev/null | grep -q 'EXIT STATUS' || fail "man eeprom-station shows no page"
fi

version="$(eeprom-station --version)"
echo "$version" >&2
[[ "$version" =~ ^eeprom-station\ [0-9]+\.[0-9]+ ]] || fail "unexpected version line: $version"

cp -r examples/station/. "$work/"
cd "$work"
status=0
out="$(eeprom-station factory --camera sim:SimCamera --no-wait 2>"$work/factory.err")" || status=$?
cat "$work/factory.err" >&2
[[ $status -eq 0 && "$out" == OK ]] || fail "factory job: exit status $status, output '$out'"
echo "installed eeprom-station factory: $out, exit status $status" >&2

status=0
eeprom-station update --camera sim:UpdateCamera --no-wait 2>"$work/update.err" || status=$?
cat "$work/update.err" >&2
if [[ $status -ne 0 ]] || ! grep -qx 'SUCCESS: Write EEPROM succesful !' "$work/update.err"; then
  fail "update job: exit status $status"
fi
echo "installed eeprom-station update: SUCCESS, exit status $status" >&2
