#!/usr/bin/env bash
# Runs the same station jobs with the Linux station and with the Windows station (under wine),
# each on its own copy of one simulated camera folder, and compares what they leave: the
# session log event for event (only an `outcome` event's detail may differ, where it quotes the
# operating system's text of an error), standard output, the exit status, the camera's memory
# files and Result.log (its time stamps aside).
# Usage: scripts/windows-parity.sh LINUX_STATION WINDOWS_STATION_EXE
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="$(realpath "$1")"
windows="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# case name | the commands, one station run each, separated by ";" | camera.ini
cases=(
  "factory-arn|factory --family arn;verify --family arn;read --family arn --out dump.bin|"
  "factory-bex|factory --family dov;verify --family dov;read --family bex --out dump.bin|"
  "factory-cyl|factory --family cyl;verify --family cyl;read --family cyl --out dump.bin|"
  "factory-bex-ng|factory --family dov|[Faults]\nEepromReadFlips=9:-1\n"
  "factory-cyl-ng|factory --family cyl|[Faults]\nFlashReadFlips=7:-1\n"
  "update-arn|update --set UserUpdate.ChipType=0|"
  "update-bex|update --set UserUpdate.ChipType=1|"
  "update-cyl|update --set UserUpdate.ChipType=2|"
  "no-image|factory --family arn --image missing.bin|"
)

setup() {
  local dir="$1" ini="$2"
  mkdir -p "$dir/Cam"
  cp "$root/examples/station/image.bin" "$dir/image.bin"
  printf '%b' "$ini" >"$dir/Cam/camera.ini"
  cat >"$dir/Setting.ini" <<'INI'
[Setting]
FactoryMode=1
UseIniFilePath=1
BinFilePath=image.bin
NeedWriteEEPROM=1
NeedCompare=1
CompareTimes=2
RecoverEEPROM=1
[UserUpdate]
CheckVIDPID=0
BinFilePath=image.bin
NeedWriteEEPROM=1
NeedCompare=1
INI
}

# The outcome's detail may quote the system's error text; everything else must match.
comparable() {
  sed -E '/^\{"ev":"outcome"/ s/"detail":"([^"\\]|\\.)*"/"detail":"*"/' "$1"
}

runs=0
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name commands ini <<<"$entry"
  for side in linux windows; do setup "$work/$side/$name" "$ini"; done
  IFS=';' read -r -a steps <<<"$commands"
  for i in "${!steps[@]}"; do
    read -r -a args <<<"${steps[$i]}"
    log="session-$i.jsonl"
    common=(--camera sim:Cam --no-wait --session-log "$log")
    status_l=0
    (cd "$work/linux/$name" && "$linux" "${args[@]}" "${common[@]}" >"out-$i.txt" 2>"err-$i.txt") ||
      status_l=$?
    status_w=0
    (cd "$work/windows/$name" &&
      "$root/scripts/wine-run.sh" "$windows" "${args[@]}" "${common[@]}" >"out-$i.txt" \
        2>"err-$i.txt") || status_w=$?
    runs=$((runs + 1))
    l="$work/linux/$name"
    w="$work/windows/$name"
    problems=()
    [[ "$status_l" == "$status_w" ]] || problems+=("exit status $status_l on Linux, $status_w on Windows")
    cmp -s "$l/out-$i.txt" "$w/out-$i.txt" || problems+=("standard output differs")
    if ! diff <(comparable "$l/$log") <(comparable "$w/$log") >"$work/diff"; then
      problems+=("session log differs: $(head -c 600 "$work/diff")")
    fi
    for f in Cam/eeprom.bin Cam/flash.bin dump.bin; do
      if [[ -e "$l/$f" || -e "$w/$f" ]]; then
        cmp -s "$l/$f" "$w/$f" || problems+=("$f differs")
      fi
    done
    if [[ -e "$l/Result.log" || -e "$w/Result.log" ]]; then
      # "YYYY-MM-DD HH:MM:SS : " is 22 bytes; the rest of each record must match byte for byte.
      cmp -s <(cut -b 23- "$l/Result.log") <(cut -b 23- "$w/Result.log") ||
        problems+=("Result.log differs")
    fi
    events=$(wc -l <"$l/$log")
    if ((${#problems[@]})); then
      failed=$((failed + 1))
      echo "DIFFERENT: $name: ${steps[$i]}"
      printf '  %s\n' "${problems[@]}"
    else
      echo "same: $name: ${steps[$i]} ($events events, exit $status_l)"
    fi
  done
done
echo "parity: $runs runs, $failed different"
((failed == 0))
