#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The build's parts with tools of their own (tests, tool, benchmarks), on a
# machine that lacks those tools: left to their default they are left out
# with a message and the rest configures and builds; asked for with =ON they
# stop the configure step.
#
#   build_options_test.sh SOURCE-DIR WORK-DIR
set -u
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
# A machine without GoogleTest, Google Benchmark and the CLI11 headers.
missing=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
         -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Defaults: configure and build, each part said to be left out.
if cmake -S "$source_dir" -B "$work/default" "${missing[@]}" >"$work/default.log" 2>&1; then
    for said in "GoogleTest not found: DAZORID32_BUILD_TESTS is off" \
                "Google Benchmark not found: DAZORID32_BUILD_BENCH is off" \
                "the dazorid tool is not built"; do
        grep -qF "$said" "$work/default.log" || fail "the default configure does not say '$said'"
    done
    if cmake --build "$work/default" -j 4 >"$work/default-build.log" 2>&1; then
        [ -e "$work/default/tools/dazorid" ] && fail "the tool was built without its parser"
        compgen -G "$work/default/src/libdazorid32.so*" >/dev/null || fail "no library was built"
    else
        tail -n 30 "$work/default-build.log"
        fail "the default build failed without the optional tools"
    fi
else
    tail -n 30 "$work/default.log"
    fail "the default configure failed without the optional tools"
fi

# Asked for explicitly, each part needs its tools.
for part in TESTS TOOLS BENCH; do
    if cmake -S "$source_dir" -B "$work/$part" "${missing[@]}" "-DDAZORID32_BUILD_$part=ON" \
        >"$work/$part.log" 2>&1; then
        fail "DAZORID32_BUILD_$part=ON configured without its tools"
    fi
done

# With the tools at hand, the default builds every part (this machine runs
# the test suite, so GoogleTest is here).
if cmake -S "$source_dir" -B "$work/found" >"$work/found.log" 2>&1; then
    grep -q 'not found: DAZORID32_BUILD_TESTS' "$work/found.log" &&
        fail "the default left the tests out although GoogleTest is here"
    [ -f "$work/found/tests/CTestTestfile.cmake" ] || fail "the default made no tests with GoogleTest here"
else
    tail -n 30 "$work/found.log"
    fail "the default configure failed with the tools at hand"
fi

rm -rf "$work"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "build options: all checks passed"
