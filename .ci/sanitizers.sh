#!/usr/bin/env bash
# Sanitizer legs, built with clang at -O1 with debug information:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer included):
#      the whole test suite.
#   2. ThreadSanitizer: the tests that call the library from several threads
#      or processes at once (their names contain "Concurrent").
#   3. valgrind memcheck on the leak test of an uninstrumented build, for the
#      uninitialised reads the sanitizers above do not look for.
#
# Run from the repository root, as root on a fresh Debian machine if need be:
# what is missing is installed with apt-get. Build directories can be moved
# with DAZORID32_ASAN_DIR and DAZORID32_TSAN_DIR; DAZORID32_MEMCHECK=0 skips
# the valgrind leg.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
ensure_packages cmake make clang libclang-rt-dev llvm pkg-config libssl-dev libgtest-dev libgmock-dev libcli11-dev valgrind

jobs=$(nproc)
asan_dir=${DAZORID32_ASAN_DIR:-build-asan}
tsan_dir=${DAZORID32_TSAN_DIR:-build-tsan}
total_start=$SECONDS

step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "--- $name"
  "$@"
  echo "--- $name: $((SECONDS - start)) s"
}

# configure <dir> <sanitizers>: a clang build of the library, tests, tool and
# examples with every target instrumented.
configure() {
  CC=clang CXX=clang++ cmake -S . -B "$1" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DDAZORID32_SANITIZE="$2" -DDAZORID32_WARNINGS_AS_ERRORS=ON \
      -DDAZORID32_BUILD_TESTS=ON -DDAZORID32_BUILD_TOOLS=ON -DDAZORID32_BUILD_EXAMPLES=ON \
      -DDAZORID32_BUILD_BENCH=OFF -DDAZORID32_INSTALL=OFF
}

# Any report ends the program with an error; UBSan prints where it happened.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

asan() {
  step "ASan+UBSan configure" configure "$asan_dir" address,undefined
  step "ASan+UBSan build" cmake --build "$asan_dir" -j "$jobs"
  step "ASan+UBSan tests" ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs"
}

# ThreadSanitizer maps its shadow memory at fixed addresses, which a kernel
# with high mmap randomisation can refuse; without address randomisation the
# layout always fits, so the tests run that way when the system allows it.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi

tsan() {
  step "TSan configure" configure "$tsan_dir" thread
  step "TSan build" cmake --build "$tsan_dir" -j "$jobs"
  # -j 1: the racing tests bring their own threads and processes, and TSan
  # slows each one down; two of them side by side would only compete.
  local listed
  listed=$(ctest --test-dir "$tsan_dir" -N -R Concurrent | grep -c 'Test *#' || true)
  if [ "$listed" -lt 1 ]; then
    echo "no concurrency test found in $tsan_dir" >&2
    return 1
  fi
  step "TSan tests ($listed)" "${no_aslr[@]}" ctest --test-dir "$tsan_dir" --output-on-failure -R Concurrent
}

# valgrind needs a build without sanitizer runtimes; only the leak test is
# built and run. Key generation is left to LeakSanitizer above: under
# valgrind its 40 keys alone take longer than all the rest.
memcheck() {
  local dir=$asan_dir/memcheck
  step "memcheck configure" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDAZORID32_WARNINGS_AS_ERRORS=ON -DDAZORID32_BUILD_TOOLS=OFF -DDAZORID32_BUILD_BENCH=OFF \
      -DDAZORID32_BUILD_EXAMPLES=OFF -DDAZORID32_INSTALL=OFF
  step "memcheck build" cmake --build "$dir" -j "$jobs" --target leak_test
  step "memcheck run" valgrind --error-exitcode=1 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --track-origins=yes -q \
      "$dir/tests/leak_test" --gtest_filter=-Leaks.RsaKeyGeneration
}

asan
tsan
if [ "${DAZORID32_MEMCHECK:-1}" != 0 ]; then
  memcheck
fi
echo "sanitizer legs passed in $((SECONDS - total_start)) s on $jobs cores"
