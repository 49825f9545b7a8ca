#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ABI leg: scripts/abi-check compares the built library's interface with the
# stored baseline abi/dazorid32.abi.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

step "packages" need_packages abigail-tools cmake make g++ libssl-dev
step "abi" scripts/abi-check
