#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset "fuzz", build dir build/fuzz) and runs each
# for a bounded time, starting from a scratch copy of its seed corpus under tests/fuzz/corpus/,
# so the committed corpus never grows. Prints one line per target and exits non-zero when any
# target found a crash, a leak, a time-out or ran out of memory; the input that did it is kept
# under build/fuzz/artifacts/<target>/ and the whole output under build/fuzz/logs/<target>.log.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS  run time per target (default 60)
#   TARGET   settings, image, sim_description, transport (default: all, one after the other)
# Environment: FUZZ_BUILD_JOBS (build parallelism, default 2), FUZZ_TIMEOUT (seconds one input
# may take before it counts as a hang, default 10), FUZZ_ARGS (more libFuzzer flags).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if [[ $# -gt 0 ]]; then shift; fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "fuzz.sh: the run time must be a whole number of seconds, got '$seconds'" >&2
  exit 2
fi
all_targets=(settings image sim_description transport)
targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
  case " ${all_targets[*]} " in
    *" $t "*) ;;
    *)
      echo "fuzz.sh: unknown target '$t' (known: ${all_targets[*]})" >&2
      exit 2
      ;;
  esac
done

scripts/deps.sh
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 2
fi

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-2}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/logs"

failed=0
for t in "${targets[@]}"; do
  corpus="$scratch/$t"
  artifacts="$build/artifacts/$t/"
  log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts"
  cp -R "tests/fuzz/corpus/$t/." "$corpus/"
  seeds=$(find "$corpus" -type f | wc -l)
  args=(-max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts")
  if [[ -f "tests/fuzz/$t.dict" ]]; then args+=(-dict="tests/fuzz/$t.dict"); fi
  # shellcheck disable=SC2206  # FUZZ_ARGS is a list of flags on purpose
  args+=(${FUZZ_ARGS:-})

  rc=0
  "$build/tests/fuzz/fuzz_$t" "${args[@]}" "$corpus" >"$log" 2>&1 || rc=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$done_line")
  if ((rc == 0)); then
    printf 'fuzz_%s: ok, %s runs in %s s (%s exec/s), cov %s, ft %s, corpus %s -> %s\n' \
      "$t" "${runs:-?}" "$seconds" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$seeds" "${corp:-?}"
  else
    failed=1
    kind=$(grep -oE 'ERROR: libFuzzer: [a-z-]+|ERROR: [A-Za-z]+Sanitizer: [a-z-]+|fuzz check failed' \
           "$log" | head -n1 || true)
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n1)
    printf 'fuzz_%s: FAILED (exit %s, %s), input %s, log %s\n' \
      "$t" "$rc" "${kind:-see log}" "${input:-none saved}" "$log"
  fi
done
exit "$failed"
