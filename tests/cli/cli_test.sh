#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the built dazorid program as a user would and checks what it prints,
# the files it leaves and its exit status.
#
#   cli_test.sh PROGRAM DATA_DIR CASE
#   cli_test.sh --list        names the cases, one a line (CMake reads them)
#   cli_test.sh --list-mounting   the cases that mount file systems
#
# This file is the harness: the helpers, then the cases by topic from
# cases/*.sh, each a set of case_NAME functions. Every case works in a fresh
# folder of its own, removed afterwards. The key texts in DATA_DIR are fixed,
# so ciphertexts under them are fixed too: the wrong-key and
# damaged-ciphertext cases fail the padding check for these exact bytes (a
# random key would pass it one time in 32, since the format has no integrity
# check beyond the padding digit).
set -u

# The case files beside this script, found before the cases move elsewhere.
CASES_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/cases
# shellcheck source=../support/seeded_bytes.sh
source "$CASES_DIR/../../support/seeded_bytes.sh"

case "${1:-}" in
--list | --list-mounting) ;;
*)
    PROGRAM=$1
    DATA=$2
    CASE=$3
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/dazorid-cli.XXXXXX") || exit 1
    trap 'chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
    cd "$WORK" || exit 1
    ;;
esac

failures=0
fail() {
    echo "FAIL [$CASE]: $*" >&2
    failures=$((failures + 1))
}

# A case that cannot run here says why and exits 77 (CTest: skipped).
skip() {
    echo "SKIPPED: $*"
    exit 77
}
# The Windows build of the tool runs under Wine here. What only POSIX has
# (file modes, other users, symbolic links, signals, strace, address-space
# limits) is skipped there with the reason: a whole case, or a part of one.
on_windows() { [ "${DAZORID_CLI_SYSTEM:-posix}" = windows ]; }
posix_only() {
    if on_windows; then skip "$1"; fi
}
posix_part() {  # REASON: false on Windows, after saying what goes unchecked
    on_windows || return 0
    echo "SKIPPED part of $CASE: $1"
    return 1
}
need_root() {
    posix_only "needs POSIX users: Wine runs programs only as the owner of its prefix"
    [ "$(id -u)" -eq 0 ] || skip "needs root to make files of another user and to run as one"
    command -v setpriv >/dev/null || skip "needs setpriv (util-linux) to run as another user"
    # A checkout under a folder closed to others (mktemp -d makes them 0700)
    # keeps the other user from the program and its library.
    as_nobody "$PROGRAM" --version >/dev/null 2>&1 ||
        skip "the unprivileged user cannot run $PROGRAM: a folder above it is closed to others"
}
# Cases that mount in a namespace of their own (unshare -m).
need_mount_namespace() {
    need_root
    command -v unshare >/dev/null || skip "needs unshare (util-linux) for mounts of its own"
    unshare -m true 2>/dev/null || skip "cannot make a mount namespace here"
}
# The unprivileged user the tests run as; the work folder is opened to it.
NOBODY=65534
as_nobody() {
    setpriv --reuid=$NOBODY --regid=$NOBODY --clear-groups "$@"
}
open_work_to_nobody() { chmod 755 "$WORK"; }
# Cases that mount file systems or make mount namespaces declare it with
# mounts_file_systems: CTest then runs them apart from the power-cut tests,
# since a namespace made meanwhile would keep a shut-down image alive and
# its next mount would find the old, failed file system.
MOUNTING_CASES=()
mounts_file_systems() { MOUNTING_CASES+=("$@"); }
not_sanitized() {
    [ -z "${DAZORID32_SANITIZE:-}" ] || skip "$1 (sanitizer build: $DAZORID32_SANITIZE)"
}
# A tool built for another Linux runs under a user-mode emulator, whose own
# memory a measurement or a tight address-space limit of the tool's counts
# too. (strace still works there: the emulator passes the tool's open calls
# on as they are.)
not_emulated() {
    [ -z "${DAZORID32_EMULATOR:-}" ] || skip "$1 (the tool runs under $DAZORID32_EMULATOR)"
}

# run STATUS ARGS...: runs the program with ARGS, its standard output in
# ./out and its standard error in ./err, and checks the exit status.
run() {
    local want=$1
    shift
    "$PROGRAM" "$@" >out 2>err
    local got=$?
    if [ "$got" -ne "$want" ]; then
        fail "dazorid $* exited with $got, expected $want; stderr: $(head -c 2000 err)"
    fi
    return 0
}

# seen_reading PID FILE SIZE: waits until the program PID has read some but
# less than half of FILE (SIZE bytes) or has mapped it, and says which
# ("read up to N", "mapped"); says nothing when the program ended first.
seen_reading() {
    local pid=$1 file fd pos i
    file=$(pwd -P)/$2  # as /proc shows the names of open files
    for ((i = 0; i < 100000; i++)); do
        for fd in /proc/$pid/fd/*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "$file" ] || continue
            pos=$(sed -n 's/^pos:[[:space:]]*//p' "/proc/$pid/fdinfo/${fd##*/}" 2>/dev/null)
            if [ -n "$pos" ] && [ "$pos" -gt 0 ] && [ "$pos" -lt $(($3 / 2)) ]; then
                echo "read up to $pos"
                return 0
            fi
        done
        if grep -qF "$file" "/proc/$pid/maps" 2>/dev/null; then
            echo mapped
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 0
    done
}

expect_empty() {  # FILE WHAT
    if [ -s "$1" ]; then fail "$2 is not empty: $(head -c 300 "$1" | od -c | head -5)"; fi
}
expect_missing() {  # PATH
    if [ -e "$1" ]; then fail "$1 exists but should not"; fi
}
expect_contains() {  # FILE TEXT
    if ! grep -qF -- "$2" "$1"; then fail "$1 lacks '$2': $(head -c 2000 "$1")"; fi
}
expect_same() {  # FILE FILE
    if ! cmp -s "$1" "$2"; then fail "$1 and $2 differ"; fi
}
expect_mode() {  # PATH MODE
    posix_part "access rights $2 of $1 (on Windows they are an ACL, not a mode)" || return 0
    local mode
    mode=$(stat -c %a "$1")
    if [ "$mode" != "$2" ]; then fail "$1 has access rights $mode, expected $2"; fi
}
expect_size() {  # PATH BYTES
    local size
    size=$(stat -c %s "$1")
    if [ "$size" -ne "$2" ]; then fail "$1 holds $size bytes, expected $2"; fi
}
# No temporary output file may be left beside the outputs (hidden ones too).
expect_no_leftovers() {
    local left
    left=$(find . -name '*.dazorid-*' -o -name '.dazorid-*')
    if [ -n "$left" ]; then fail "temporary files left: $left"; fi
}

KEY_A=${DATA:-}/key-a.txt
# shellcheck disable=SC2034  # read by the cases
KEY_B=${DATA:-}/key-b.txt
key_hex() { base64 -d <"$1" | od -An -tx1 | tr -d ' \n'; }

# A short message whose ciphertext under key A fails the padding check both
# under key B and after its last byte is changed.
make_message() { printf 'Attack at dawn; bring the maps.\n' >message; }

# shows_utf8: whether the tool shows a UTF-8 name as it is, its C library
# having a UTF-8 locale. Under an emulator the target's C library may find
# only the build machine's locale files, of another byte order, and then
# escapes every byte beyond ASCII, as any program there would.
shows_utf8() {
    "$PROGRAM" md5 -- 'é-probe' 2>&1 >/dev/null </dev/null | grep -q 'é-probe:'
}

# A key file of key A's 24 bytes, as the encrypting side keeps it.
make_key_file() {  # PATH
    base64 -d <"$KEY_A" >"$1"
    chmod 600 "$1"
}

# Further cases by topic, each file a set of case_NAME functions that use the
# helpers above.
for topic in keys outputs cipher md5 rsa commands; do
    # shellcheck source=/dev/null
    source "$CASES_DIR/$topic.sh"
done

if [ "${1:-}" = --list ]; then
    declare -F | sed -n 's/^declare -f case_//p'
    exit 0
fi
if [ "${1:-}" = --list-mounting ]; then
    printf '%s\n' "${MOUNTING_CASES[@]}"
    exit 0
fi
if ! declare -F "case_$CASE" >/dev/null; then
    echo "unknown case '$CASE'" >&2
    exit 2
fi
make_message
"case_$CASE"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed in case $CASE" >&2
    exit 1
fi
echo "case $CASE: all checks passed"
