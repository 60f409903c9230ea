#!/usr/bin/env bash
# Builds the station (only it and what it links, not the desktop programs nor the tests),
# then runs the main job headlessly: a factory write-and-verify job
# (family Dov, Bex keys, with a skip range) against the bundled simulated camera, in a scratch
# copy of examples/station. Prints the progress and the result box's text ("OK").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target eeprom-station -j "$(nproc)"
station=build/default/station/eeprom-station
if [[ ! -x "$station" ]]; then
  echo "built; the headless station is not part of this build yet, so there is no job to run" >&2
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r examples/station/. "$work/"
cd "$work"
echo "eeprom-station factory --camera sim:SimCamera --no-wait --session-log session.jsonl" >&2
status=0
"$OLDPWD/$station" factory --camera sim:SimCamera --no-wait --session-log session.jsonl ||
  status=$?
echo "session log: $(wc -l < session.jsonl) events; Result.log: $( [[ -f Result.log ]] && wc -l < Result.log || echo 0) lines; exit status $status" >&2
exit "$status"
