#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Main leg: the release build of every part (library, tool, examples,
# benchmarks) with warnings as errors, and its whole test suite.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

step "packages" ensure_packages cmake make g++ pkg-config libssl-dev libgtest-dev libgmock-dev \
    libbenchmark-dev libcli11-dev
step "test tools" want_packages "${DAZORID32_TEST_TOOLS[@]}"

parallel_on_every_core
step "release: configure, build, tests" cmake --workflow --preset release
skipped_tests build
