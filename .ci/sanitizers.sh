#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sanitizer legs, built with clang at -O1 with debug information:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer included):
#      the whole test suite.
#   2. ThreadSanitizer: the tests that call the library from several threads
#      or processes at once (their names contain "Concurrent").
#   3. An unoptimised clang build (-O0), as callers build for debugging: the
#      library's own test programs (not the tool's cases, nor the crash and
#      gigabyte ones), which judge what such a build leaves behind.
#   4. valgrind memcheck over every test labelled "memcheck", in a build
#      without sanitizers, for the uninitialised reads the ones above miss.
# The builds are the CMake presets asan, tsan, clang-debug and memcheck
# (build-<preset>/).
# DAZORID32_MEMCHECK=0 leaves out the valgrind step.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

step "packages" need_packages cmake make g++ clang libclang-rt-dev llvm pkg-config libssl-dev \
    libgtest-dev libgmock-dev libcli11-dev valgrind
step "test tools" want_packages "${DAZORID32_TEST_TOOLS[@]}"
jobs=$(cores)

# Any report ends the program with an error; UBSan prints where it happened.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# count_tests PRESET: how many tests the test preset selects; a filter that
# selects nothing would otherwise pass in silence.
count_tests() {
  local n
  n=$(ctest --preset "$1" -N | grep -c 'Test *#' || true)
  if [ "$n" -lt 1 ]; then
    echo "the test preset $1 selects no test" >&2
    return 1
  fi
  echo "$n"
}

parallel_on_every_core

asan() {
  step "ASan+UBSan: configure, build, tests" cmake --workflow --preset asan
  skipped_tests build-asan
}

# ThreadSanitizer maps its shadow memory at fixed addresses, which a kernel
# with high mmap randomisation can refuse; without address randomisation the
# layout always fits, so the tests run that way when the system allows it.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi

tsan() {
  # The tests one at a time: the racing tests bring their own threads and
  # processes, and TSan slows each one down; two side by side would only
  # compete.
  CTEST_PARALLEL_LEVEL=1 step "TSan: configure, build, tests" "${no_aslr[@]}" cmake --workflow --preset tsan
  skipped_tests build-tsan
}

clang_debug() {
  step "clang -O0: configure, build, tests" cmake --workflow --preset clang-debug
  skipped_tests build-clang-debug
}

# CTest's memory check runs each selected test under valgrind and fails the
# run on any error or definite leak; the logs stay in
# build-memcheck/Testing/Temporary/MemoryChecker.*.log. The racing tests
# ("Concurrent", as for TSan) are left to the sanitizers: valgrind runs
# threads one at a time and every child process as a valgrind of its own, so
# they took minutes there; the paths they race through, a competitor's file
# included, are run one at a time by the other labelled tests.
memcheck() {
  step "memcheck configure" cmake --preset memcheck
  step "memcheck build" cmake --build --preset memcheck -j "$jobs"
  local listed
  listed=$(count_tests memcheck)
  # The dashboard mode (-T) ignores the preset's build directory and works in
  # the current one, so it runs from inside the build with the same filter.
  step "memcheck run ($listed)" ctest --test-dir build-memcheck -L memcheck -E Concurrent -T memcheck \
      -j "$jobs" --no-tests=error --output-on-failure \
      --overwrite MemoryCheckCommand="$(command -v valgrind)" \
      --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect --track-origins=yes --num-callers=40"
}

asan
tsan
clang_debug
if [ "${DAZORID32_MEMCHECK:-1}" != 0 ]; then
  memcheck
fi
