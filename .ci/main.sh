#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Main leg: the release build of every part (library, tool, examples,
# benchmarks) with warnings as errors, and its whole test suite.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

step "packages" ensure_packages cmake make g++ pkg-config libssl-dev libgtest-dev libgmock-dev \
    libbenchmark-dev libcli11-dev
step "test tools" want_packages "${DAZORID32_TEST_TOOLS[@]}"
# The multi-buffer library of decrypt's AVX-512 lanes exists for x86-64 only;
# without it the build keeps decrypt on OpenSSL and says so.
if [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ]; then
  step "decrypt lanes" want_packages libipsec-mb-dev
fi

parallel_on_every_core
step "release: configure, build, tests" cmake --workflow --preset release
skipped_tests build
