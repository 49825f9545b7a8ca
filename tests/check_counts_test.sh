#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/check's count of the tests in a leg's log: CTest's summaries of
# each run and its "(Skipped)" lines. The logs below are cut from CTest's
# own output.
#
#   check_counts_test.sh SOURCE_DIR
set -u
# shellcheck source=/dev/null
source "$1/.ci/lib.sh"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
expect_counts() {  # WHAT LOG "RUN FAILED SKIPPED"
    local got
    got=$(count_tests "$2")
    if [ "$got" != "$3" ]; then
        echo "FAIL: $1: counted '$got', expected '$3'" >&2
        failures=$((failures + 1))
    fi
}

# One run with two tests that skipped themselves: CTest counts them as
# passed in its percentage.
cat >"$work/main.log" <<'LOG'
270/272 Test #233: cli.key_random_failure .........   Passed    0.10 sec
100% tests passed, 0 tests failed out of 272

Total Test time (real) = 180.31 sec

The following tests did not run:
	234 - cli.key_rights_vfat (Skipped)
	262 - cli.protected_fifo (Skipped)
SKIPPED test cli.key_rights_vfat: no mkfs.vfat
LOG
expect_counts "one run" "$work/main.log" "272 0 2"

# Two builds of the same suite, one of them with a failure.
cat >"$work/two.log" <<'LOG'
100% tests passed, 0 tests failed out of 250
The following tests did not run:
	12 - cli.signals (Skipped)
99% tests passed, 1 tests failed out of 250
The following tests FAILED:
	 40 - cli.md5 (Failed)
LOG
expect_counts "two runs" "$work/two.log" "500 1 1"

: >"$work/none.log"
expect_counts "a leg that ran no tests" "$work/none.log" "0 0 0"

[ "$failures" -eq 0 ] || exit 1
echo "all counts right"
