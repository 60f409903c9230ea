#!/usr/bin/env bash
# Dependencies run one way: desktop -> factory, userupdate -> jobs -> family -> camera -> config,
# diag -> os; results (the job records) sits beside the jobs, under the station and the desktop. Lists every include that goes against them, and every Qt include outside desktop/, and
# exits 1 when there is one. Usage: scripts/check-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# folder: the folders it must not include
rules=(
  "os:config diag camera family jobs factory userupdate process results station desktop"
  "diag:config camera family jobs factory userupdate process results station desktop"
  "config:camera family jobs factory userupdate process results station desktop"
  "camera:family jobs factory userupdate process results station desktop"
  "family:jobs factory userupdate process results station desktop"
  "jobs:factory userupdate process results station desktop"
  "factory:userupdate process results station desktop"
  "userupdate:factory process results station desktop"
  "process:results station desktop"
  "results:family jobs factory userupdate process station desktop"
  "station:desktop"
)
found=0
for rule in "${rules[@]}"; do
  folder=${rule%%:*}
  for banned in ${rule#*:}; do
    if hits=$(grep -rEn "^#include \"${banned}/" "$folder" --include='*.cpp' --include='*.h'); then
      echo "$folder must not include $banned/:"
      echo "$hits"
      found=1
    fi
  done
done
if hits=$(grep -rEn '^#include <Q' --include='*.cpp' --include='*.h' \
  os config diag camera family jobs factory userupdate process results station); then
  echo "Qt is included only under desktop/:"
  echo "$hits"
  found=1
fi
# Only os/ calls the operating system for files, the console, time and the monitor: the
# folders above it build unchanged for Linux and Windows.
if hits=$(grep -rEn '^#include <(unistd|fcntl|sys/[a-z_]+|termios|poll|dirent|windows|io)\.h>' \
  --include='*.cpp' --include='*.h' config diag family jobs factory userupdate process results station \
  desktop camera/*.cpp camera/*.h camera/open camera/sim); then
  echo "System headers are included only under os/ (and the system's camera backends):"
  echo "$hits"
  found=1
fi
exit "$found"
