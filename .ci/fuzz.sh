#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, replays each seed corpus, then fuzzes every
# target for a bounded time and prints executions and findings per target.
#
# Run from the repository root, as root on a fresh Debian machine if need be:
# what is missing is installed with apt-get.
#   DAZORID32_FUZZ_SECONDS   time per target (default 60)
#   DAZORID32_FUZZ_DIR       build directory (default build-fuzz)
# Targets run side by side, as many at a time as there are cores. Inputs the
# fuzzer found go to <build>/fuzz-corpus/<target>; a crashing input is kept
# as <build>/fuzz-artifacts/<target>-crash-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
ensure_packages cmake make clang libclang-rt-dev llvm pkg-config libssl-dev

jobs=$(nproc)
seconds=${DAZORID32_FUZZ_SECONDS:-60}
build=${DAZORID32_FUZZ_DIR:-build-fuzz}
total_start=$SECONDS

# Longest input per target: a few hundred cipher blocks, several base64
# lines and MD5 blocks, three numbers of up to 256 bytes.
declare -A max_len=(
  [des_decrypt_fuzzer]=1024
  [des_roundtrip_fuzzer]=1024
  [base64_fuzzer]=4096
  [md5_fuzzer]=4096
  [rsa_mod_exp_fuzzer]=800
)
mapfile -t targets < <(printf '%s\n' "${!max_len[@]}" | sort)

start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DDAZORID32_BUILD_FUZZ=ON -DDAZORID32_SANITIZE=address,undefined \
    -DDAZORID32_WARNINGS_AS_ERRORS=ON \
    -DDAZORID32_BUILD_TESTS=OFF -DDAZORID32_BUILD_TOOLS=OFF -DDAZORID32_BUILD_BENCH=OFF \
    -DDAZORID32_BUILD_EXAMPLES=OFF -DDAZORID32_INSTALL=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
echo "--- fuzz build: $((SECONDS - start)) s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

logs=$build/fuzz-logs
rm -rf "$build/fuzz-artifacts"
mkdir -p "$logs" "$build/fuzz-artifacts"

# Every seed must pass as it is, before any mutation.
start=$SECONDS
for target in "${targets[@]}"; do
  if ! "$build/fuzz/$target" -runs=0 "fuzz/corpus/${target%_fuzzer}" >"$logs/$target.seeds.log" 2>&1; then
    cat "$logs/$target.seeds.log"
    echo "$target fails on its seed corpus" >&2
    exit 1
  fi
done
echo "--- seed corpora replayed: $((SECONDS - start)) s"

run_target() {
  local target=$1
  local corpus=$build/fuzz-corpus/$target
  mkdir -p "$corpus"
  # The fresh corpus comes first so new inputs land there, not in fuzz/.
  "$build/fuzz/$target" "$corpus" "fuzz/corpus/${target%_fuzzer}" \
      -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$target-" >"$logs/$target.log" 2>&1
}

start=$SECONDS
pids=()
failed=0
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=("$!")
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
echo "--- fuzzing: $((SECONDS - start)) s, $seconds s per target, $jobs at a time"

printf '%-22s %12s %8s %10s %8s %8s\n' target executions seconds exec/s corpus crashes
for target in "${targets[@]}"; do
  log=$logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  size=$(find "$build/fuzz-corpus/$target" -type f | wc -l)
  crashes=$(find "$build/fuzz-artifacts" -name "$target-*" -type f | wc -l)
  printf '%-22s %12s %8s %10s %8s %8s\n' "$target" "${runs:-?}" "${took:-?}" "${speed:-?}" "$size" "$crashes"
  if [ "$crashes" -gt 0 ] || ! grep -q '^Done [0-9]* runs' "$log"; then
    failed=1
    echo "=== $target"
    grep -E -A30 'ERROR|runtime error|check failed|deadly signal|leak' "$log" | head -n 80 || tail -n 40 "$log"
  fi
done

echo "fuzz leg: $((SECONDS - total_start)) s on $jobs cores"
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a failure; reproduce with <build>/fuzz/<target> <artifact>" >&2
  exit 1
fi
