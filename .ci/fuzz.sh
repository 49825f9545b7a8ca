#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets of fuzz/ (CMake preset fuzz: clang under
# AddressSanitizer and UndefinedBehaviorSanitizer), replays each seed corpus,
# then fuzzes every target for a bounded time and prints executions and
# findings per target. The targets and their longest inputs are the ones
# listed in fuzz/targets.txt.
#   DAZORID32_FUZZ_SECONDS   time per target (default 60)
# Targets run side by side, as many at a time as there are cores. Inputs the
# fuzzer found go to build-fuzz/fuzz-corpus/<target>; a crashing input is kept
# as build-fuzz/fuzz-artifacts/<target>-crash-* and fails the run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

step "packages" need_packages cmake make clang libclang-rt-dev llvm pkg-config libssl-dev

jobs=$(cores)
seconds=${DAZORID32_FUZZ_SECONDS:-60}
build="build-fuzz"

declare -A max_len=()
targets=()
while read -r target limit _; do
  case $target in ''|'#'*) continue ;; esac
  max_len[$target]=$limit
  targets+=("$target")
done <fuzz/targets.txt
[ ${#targets[@]} -gt 0 ] || { echo "fuzz/targets.txt lists no target" >&2; exit 1; }

step "fuzz configure" cmake --preset fuzz
step "fuzz build" cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

logs=$build/fuzz-logs
rm -rf "$build/fuzz-artifacts" "$logs"
mkdir -p "$logs" "$build/fuzz-artifacts"

# Every seed must pass as it is, before any mutation.
replay_seeds() {
  local target
  for target in "${targets[@]}"; do
    if ! "$build/fuzz/$target" -runs=0 "fuzz/corpus/${target%_fuzzer}" >"$logs/$target.seeds.log" 2>&1; then
      cat "$logs/$target.seeds.log"
      echo "$target fails on its seed corpus" >&2
      return 1
    fi
  done
}
step "seed corpora replayed" replay_seeds

run_target() {
  local target=$1
  local corpus=$build/fuzz-corpus/$target
  mkdir -p "$corpus"
  # The fresh corpus comes first so new inputs land there, not in fuzz/.
  "$build/fuzz/$target" "$corpus" "fuzz/corpus/${target%_fuzzer}" \
      -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$target-" >"$logs/$target.log" 2>&1 ||
    echo "$?" >"$logs/$target.status"
}

# The targets run in the background, so each one's exit status is kept in
# a file next to its log and read with the log below.
fuzz_all() {
  local target running=0
  for target in "${targets[@]}"; do
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait || true
}
step "fuzzing, $seconds s per target, $jobs at a time" fuzz_all

failed=0
printf '%-22s %12s %8s %10s %8s %8s\n' target executions seconds exec/s corpus crashes
for target in "${targets[@]}"; do
  log=$logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  size=$(find "$build/fuzz-corpus/$target" -type f | wc -l)
  crashes=$(find "$build/fuzz-artifacts" -name "$target-*" -type f | wc -l)
  printf '%-22s %12s %8s %10s %8s %8s\n' "$target" "${runs:-?}" "${took:-?}" "${speed:-?}" "$size" "$crashes"
  if [ "$crashes" -gt 0 ] || [ -f "$logs/$target.status" ] || ! grep -q '^Done [0-9]* runs' "$log"; then
    failed=1
    echo "=== $target"
    grep -E -A30 'ERROR|runtime error|check failed|deadly signal|leak' "$log" | head -n 80 || tail -n 40 "$log"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a failure; reproduce with $build/fuzz/<target> <artifact>" >&2
  exit 1
fi
