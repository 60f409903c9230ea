#!/usr/bin/env bash
# Builds everything, then runs the main job headlessly: a factory write-and-verify job
# against the bundled simulated camera, in a scratch copy of examples/station.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
station=build/default/station/eeprom-station
if [[ ! -x "$station" ]]; then
  echo "built; the headless station is not part of this build yet, so there is no job to run" >&2
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r examples/station/. "$work/"
cd "$work"
"$OLDPWD/$station" factory --camera sim:SimCamera --no-wait --session-log session.jsonl
echo "session log: $(wc -l < session.jsonl) events; Result.log: $( [[ -f Result.log ]] && wc -l < Result.log || echo 0) lines" >&2
