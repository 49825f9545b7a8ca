#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the built dazorid program as a user would and checks what it prints,
# the files it leaves and its exit status.
#
#   cli_test.sh PROGRAM DATA_DIR CASE
#   cli_test.sh --list        names the cases, one a line (CMake reads them)
#   cli_test.sh --list-mounting   the cases that mount file systems
#
# Every case works in a fresh folder of its own, removed afterwards. The key
# texts in DATA_DIR are fixed, so ciphertexts under them are fixed too: the
# wrong-key and damaged-ciphertext cases below fail the padding check for
# these exact bytes (a random key would pass it one time in 32, since the
# format has no integrity check beyond the padding digit).
set -u

# The case files beside this script, found before the cases move elsewhere.
CASES_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/cases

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
KEY_B=${DATA:-}/key-b.txt
key_hex() { base64 -d <"$1" | od -An -tx1 | tr -d ' \n'; }

# A short message whose ciphertext under key A fails the padding check both
# under key B and after its last byte is changed.
make_message() { printf 'Attack at dawn; bring the maps.\n' >message; }

case_roundtrip() {
    # Lengths around the block size, and every byte value.
    for n in 0 1 7 8 9 13 4096; do head -c "$n" /dev/urandom >"plain$n"; done
    for ((i = 0; i < 256; i++)); do printf "\\$(printf '%03o' "$i")"; done >plain-all
    for f in plain0 plain1 plain7 plain8 plain9 plain13 plain4096 plain-all; do
        run 0 encrypt --key-file keys "$f" -o "$f.enc"
        expect_empty out "stdout of encrypt -o"
        local size
        size=$(stat -c %s "$f")
        expect_size "$f.enc" $(((size / 8 + 1) * 8))
        run 0 decrypt --key-file keys "$f.enc" -o "$f.dec"
        expect_same "$f" "$f.dec"
        expect_mode "$f.dec" 600
    done
    # The key file appears on first use, 24 bytes for its owner only.
    expect_size keys 24
    expect_mode keys 600

    # Standard input and output, through pipes.
    if ! "$PROGRAM" encrypt --key-file keys <plain4096 |
        "$PROGRAM" decrypt --key-file keys - | cmp -s - plain4096; then
        fail "pipe round trip differs"
    fi
    # Stdin/stdout and files give the same bytes.
    "$PROGRAM" encrypt --key-file keys <plain13 >pipe13.enc
    expect_same pipe13.enc plain13.enc

    # Input and output naming the same file: encrypted, then restored.
    cp plain4096 inplace
    run 0 encrypt --key-file keys inplace -o inplace
    if cmp -s inplace plain4096; then fail "in-place encrypt left the plaintext"; fi
    run 0 decrypt --key-file keys inplace -o inplace
    expect_same inplace plain4096

    # A key text line: the ciphertext is DES-EDE3-CBC with a zero vector of
    # the digit-padded plaintext, as OpenSSL's own cipher computes it.
    run 0 encrypt --key-text "$KEY_A" message -o message.enc
    expect_size message.enc 40
    if { cat message; printf '88888888'; } |
        openssl enc -des-ede3-cbc -K "$(key_hex "$KEY_A")" -iv 0000000000000000 -nopad \
            >oracle.enc 2>/dev/null; then
        expect_same message.enc oracle.enc
    else
        echo "no openssl program with DES-EDE3-CBC; its cross-check skipped" >&2
    fi
    # The same 24 bytes as a key file give the same ciphertext.
    base64 -d <"$KEY_A" >key-a.bin
    run 0 encrypt --key-file key-a.bin message -o message2.enc
    expect_same message.enc message2.enc
    run 0 decrypt --key-text "$KEY_A" message2.enc -o message.dec
    expect_same message message.dec

    # Outputs that are no regular file are written into, not replaced: a
    # named pipe stays a pipe. A symbolic link stays, and its file is replaced.
    if mkfifo fifo; then
        timeout 60 cat fifo >from-fifo &
        run 0 encrypt --key-text "$KEY_A" message -o fifo
        wait
        [ -p fifo ] || fail "the named pipe was replaced"
        expect_same from-fifo message.enc
    fi
    if posix_part "an output through a symbolic link (Wine shows a link as the file it names)"; then
        printf 'old' >target
        ln -s target link
        run 0 encrypt --key-text "$KEY_A" message -o link
        [ -L link ] || fail "the symbolic link was replaced"
        expect_same target message.enc
    fi

    # genkey: one line of 32 base64 characters, usable as a key text.
    run 0 genkey
    expect_size out 33
    if ! grep -qxE '[A-Za-z0-9+/]{32}' out; then fail "genkey printed $(cat out)"; fi
    cp out fresh.key
    run 0 genkey
    if cmp -s out fresh.key; then fail "two genkey runs printed the same key"; fi
    run 0 encrypt --key-text fresh.key plain13 -o fresh.enc
    run 0 decrypt --key-text fresh.key fresh.enc -o fresh.dec
    expect_same plain13 fresh.dec
    run 0 genkey --out saved.key
    expect_empty out "stdout of genkey --out"
    expect_mode saved.key 600
    expect_size saved.key 33
    cp saved.key saved.copy
    run 1 genkey --out saved.key
    expect_contains err "saved.key"
    expect_same saved.key saved.copy
    expect_no_leftovers
}

case_base64() {
    head -c 1000 /dev/urandom >plain
    run 0 encrypt --key-text "$KEY_A" plain -o raw.enc
    run 0 encrypt --key-text "$KEY_A" --base64 plain -o text.enc
    # Lines of at most 76 characters, and the text decodes to the raw bytes.
    if awk 'length($0) > 76 { bad = 1 } END { exit !bad }' text.enc; then
        fail "base64 lines longer than 76 characters"
    fi
    if [ "$(wc -l <text.enc)" -lt 2 ]; then fail "1008 bytes of base64 fit one line?"; fi
    base64 -d <text.enc >decoded.enc
    expect_same raw.enc decoded.enc
    run 0 decrypt --key-text "$KEY_A" --base64 text.enc -o plain.dec
    expect_same plain plain.dec
    # Base64 from other encoders: unwrapped, and with CR LF line ends.
    base64 -w0 <raw.enc >oneline.enc
    run 0 decrypt --key-text "$KEY_A" --base64 oneline.enc -o plain2.dec
    expect_same plain plain2.dec
    sed 's/$/\r/' text.enc >crlf.enc
    run 0 decrypt --key-text "$KEY_A" --base64 crlf.enc -o plain3.dec
    expect_same plain plain3.dec
    # Padding characters appear when the ciphertext is not a multiple of 3.
    run 0 encrypt --key-text "$KEY_A" --base64 message -o message.b64
    expect_contains message.b64 "="
    run 0 decrypt --key-text "$KEY_A" --base64 - <message.b64
    expect_same message out
    # Not base64, or base64 of something that is no ciphertext.
    printf 'this is not base64!\n' >junk
    run 1 decrypt --key-text "$KEY_A" --base64 junk -o junk.dec
    expect_contains err "junk"
    expect_missing junk.dec
    printf 'QUJD\n' >short.b64
    run 1 decrypt --key-text "$KEY_A" --base64 short.b64 -o short.dec
    expect_contains err "multiple of 8"
    expect_missing short.dec
    expect_no_leftovers
}

case_failures() {
    run 0 encrypt --key-text "$KEY_A" message -o message.enc
    # The wrong key: exit 1, a message naming the input, no output file.
    run 1 decrypt --key-text "$KEY_B" message.enc -o wrong.dec
    expect_contains err "message.enc"
    expect_missing wrong.dec
    # On standard output the plaintext streams: all but the last block is
    # out before the padding shows the keys wrong, and exit 1 says so.
    run 1 decrypt --key-text "$KEY_B" message.enc
    expect_size out 32
    expect_contains err "message.enc"
    # A damaged last block.
    cp message.enc damaged.enc
    printf '\125' | dd of=damaged.enc bs=1 seek=39 conv=notrunc 2>/dev/null
    run 1 decrypt --key-text "$KEY_A" damaged.enc -o damaged.dec
    expect_contains err "damaged.enc"
    expect_missing damaged.dec
    # A ciphertext cut short, and an empty one.
    head -c 37 message.enc >cut.enc
    run 1 decrypt --key-text "$KEY_A" cut.enc -o cut.dec
    expect_contains err "multiple of 8"
    expect_missing cut.dec
    : >empty.enc
    run 1 decrypt --key-text "$KEY_A" empty.enc -o empty.dec
    expect_missing empty.dec
    # A failure leaves an existing output file as it was.
    printf 'precious\n' >precious
    cp precious precious.copy
    run 1 decrypt --key-text "$KEY_B" message.enc -o precious
    expect_same precious precious.copy
    # Decrypting with a key file that does not exist creates none: nothing
    # could decrypt under fresh keys.
    run 1 decrypt --key-file no-such.key message.enc -o nokey.dec
    expect_contains err "no-such.key"
    expect_missing no-such.key
    expect_missing nokey.dec
    # Unreadable input, and an output in a missing folder.
    run 1 encrypt --key-text "$KEY_A" no-such-input -o x.enc
    expect_contains err "no-such-input"
    expect_missing x.enc
    run 1 encrypt --key-text "$KEY_A" message -o missing-dir/x.enc
    expect_contains err "missing-dir/x.enc"
    # Refused before a key file is made for it.
    run 1 encrypt --key-file made.key message -o missing-dir/x.enc
    expect_contains err "missing-dir/x.enc"
    expect_missing made.key
    mkdir adir
    run 1 encrypt --key-text "$KEY_A" message -o adir
    expect_contains err "adir"
    expect_no_leftovers
}

case_key_errors() {
    # A key file that cannot be created: exit 1, a message on stderr, and no
    # "Key error" line or ciphertext on stdout.
    run 1 encrypt --key-file missing-dir/keys message
    expect_contains err "missing-dir/keys"
    expect_empty out "stdout after a key file that cannot be created"
    expect_missing missing-dir
    # Refused keys in an existing key file: a weak key 3, a parity fault in
    # key 2, and a file too short to hold three keys.
    base64 -d <"$KEY_A" | head -c 16 >weak.key
    printf '\001\001\001\001\001\001\001\001' >>weak.key
    run 1 encrypt --key-file weak.key message -o weak.enc
    expect_contains err "weak.key"
    expect_contains err "key 3"
    expect_empty out "stdout after a refused key"
    expect_missing weak.enc
    { base64 -d <"$KEY_A" | head -c 8; printf '\000'; base64 -d <"$KEY_A" | tail -c 15; } >parity.key
    run 1 encrypt --key-file parity.key message
    expect_contains err "key 2"
    expect_contains err "parity"
    expect_empty out "stdout after a refused key"
    head -c 10 /dev/urandom >short.key
    run 1 encrypt --key-file short.key message
    expect_contains err "short.key"
    expect_empty out "stdout after a short key file"
    # The key file is never rewritten, also after a refusal.
    expect_size short.key 10
    # A key file that exists but cannot be read (root reads it anyway).
    if [ "$(id -u)" -ne 0 ]; then
        cp "$KEY_A" unreadable.key && chmod 000 unreadable.key
        run 1 encrypt --key-file unreadable.key message
        expect_contains err "unreadable.key"
        expect_empty out "stdout after an unreadable key file"
    fi
    # Key texts that are not one line of 32 base64 characters, or that hold
    # refused keys.
    head -c 31 "$KEY_A" >short.txt
    printf '%s\n' 'kWEmomd/ApIlO11k1hqFMTSrJqdiTMf!' >badchar.txt
    printf '%s\n' 'kWEmomd/ApIlO11k1hqFMTSrJqdiTMfI' 'kWEmomd/ApIlO11k1hqFMTSrJqdiTMfI' >twolines.txt
    printf '%s\n' 'AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB' >weak.txt
    for t in short.txt badchar.txt twolines.txt weak.txt no-such.txt; do
        run 1 encrypt --key-text "$t" message -o "$t.enc"
        expect_contains err "$t"
        expect_empty out "stdout after key text $t"
        expect_missing "$t.enc"
    done
    run 1 encrypt --key-text weak.txt message
    expect_contains err "key 1: it is a weak or semi-weak DES key"
    expect_no_leftovers
}

# The messages of the test suite of RFC 1321, appendix A.5, as rfc1321-1..7;
# $DATA/rfc1321.md5 lists their digests.
make_rfc1321_messages() {
    printf '' >rfc1321-1
    printf 'a' >rfc1321-2
    printf 'abc' >rfc1321-3
    printf 'message digest' >rfc1321-4
    printf 'abcdefghijklmnopqrstuvwxyz' >rfc1321-5
    printf 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789' >rfc1321-6
    printf '1234567890%.0s' 1 2 3 4 5 6 7 8 >rfc1321-7
}

case_md5() {
    make_rfc1321_messages
    run 0 md5 rfc1321-1 rfc1321-2 rfc1321-3 rfc1321-4 rfc1321-5 rfc1321-6 rfc1321-7
    expect_same out "$DATA/rfc1321.md5"
    expect_empty err "stderr of md5"
    # Standard input, by default and as -.
    run 0 md5 <rfc1321-3
    printf '900150983cd24fb0d6963f7d28e17f72  -\n' >abc.md5
    expect_same out abc.md5
    run 0 md5 - <rfc1321-3
    expect_same out abc.md5
    # A file that cannot be read: named on stderr, the others still listed.
    run 1 md5 rfc1321-2 no-such-file rfc1321-3
    expect_contains err "no-such-file"
    if [ "$(wc -l <out)" -ne 2 ]; then fail "md5 listed $(wc -l <out) lines, expected 2"; fi
    # Block edges, compared with the system's checksum tool where there is one.
    for n in 55 56 63 64 65 119 120 1000000; do head -c "$n" /dev/urandom >"r$n"; done
    if command -v md5sum >/dev/null; then
        run 0 md5 r55 r56 r63 r64 r65 r119 r120 r1000000
        md5sum r55 r56 r63 r64 r65 r119 r120 r1000000 >r.md5sum
        expect_same out r.md5sum
    fi
    if command -v md5sum >/dev/null &&
        posix_part "names with a line break or a backslash, which Windows names cannot hold"; then
        # Names with a line break or a backslash are escaped the same way.
        printf 'x' >'new
line'
        printf 'y' >'back\slash'
        run 0 md5 'new
line' 'back\slash'
        md5sum 'new
line' 'back\slash' >escaped.md5sum
        expect_same out escaped.md5sum
        run 0 md5 --check escaped.md5sum
        expect_contains out 'OK'
    fi
}

case_md5_check() {
    printf 'abc' >abc
    printf 'message digest' >md
    cp "$DATA/rfc1321.md5" .
    make_rfc1321_messages
    # A good list: every line OK, exit 0, nothing on stderr.
    run 0 md5 --check rfc1321.md5
    if [ "$(grep -c ': OK$' out)" -ne 7 ]; then fail "expected 7 OK lines: $(cat out)"; fi
    expect_contains out "rfc1321-7: OK"
    expect_empty err "stderr of a good check"
    # The list from standard input, a binary-mode '*' marker and upper case.
    run 0 md5 -c <rfc1321.md5
    printf '900150983CD24FB0D6963F7D28E17F72 *abc\n' >star.md5
    run 0 md5 --check star.md5
    expect_contains out "abc: OK"
    # A bad list: one digest changed, one file missing, one line malformed.
    {
        printf '900150983cd24fb0d6963f7d28e17f72  abc\n'
        printf '00000000000000000000000000000000  md\n'
        printf 'd41d8cd98f00b204e9800998ecf8427e  gone\n'
        printf 'not a checksum line\n'
        printf '# a comment\n\n'
    } >bad.md5
    run 1 md5 --check bad.md5
    expect_contains out "abc: OK"
    expect_contains out "md: FAILED"
    expect_contains out "gone: FAILED open or read"
    expect_contains err "gone"
    expect_contains err "WARNING: 1 computed checksum did NOT match"
    expect_contains err "WARNING: 1 listed file could not be read"
    expect_contains err "WARNING: 1 line is improperly formatted"
    # A mismatch alone is exit 1 too.
    printf '00000000000000000000000000000000  md\n' >mismatch.md5
    run 1 md5 --check mismatch.md5
    expect_contains out "md: FAILED"
    # A list with no checksum line at all, and a list that does not exist.
    printf 'hello\n' >nothing.md5
    run 1 md5 --check nothing.md5
    expect_contains err "no properly formatted MD5 checksum lines found"
    run 1 md5 --check no-such.md5
    expect_contains err "no-such.md5"
    # The system's checksum tool agrees about both lists.
    if command -v md5sum >/dev/null; then
        md5sum --check rfc1321.md5 >/dev/null 2>&1 || fail "md5sum rejects the good list"
        md5sum --check mismatch.md5 >/dev/null 2>&1 && fail "md5sum accepts the bad list"
        md5sum abc md rfc1321-7 >theirs.md5
        run 0 md5 --check theirs.md5
    fi
}

# --- md5 beside md5sum: line forms, flags, hostile inputs ---------------------
# md5sum (GNU coreutils 9.1 and later: older ones know no \r escape) is the
# oracle: the same files and the same standard input must give the same exit
# status, the same result lines and the same summary lines.

need_md5sum() {
    local version
    version=$(md5sum --version 2>/dev/null | sed -n '1s/.* \([0-9][0-9.]*\)$/\1/p')
    if [ -z "$version" ] || ! printf '9.1\n%s\n' "$version" | sort -C -V; then
        skip "this case compares with md5sum 9.1 or later (found: ${version:-none})"
    fi
}

# The summary lines of one run: warnings, lists without a checksum line or
# with no file verified, lines named by --warn. The tools differ only in their
# names, in how they quote a list's name and in the word MD5 of one message.
md5_summary() {  # FILE TOOL
    grep -E 'WARNING|properly formatted|no file was verified' "$1" |
        sed -e "s/^$2: //" -e "s/^'\\([^']*\\)':/\\1:/" -e 's/ MD5 checksum lines found/ checksum lines found/'
}

# same_as_md5sum ARGS...: "md5 ARGS" and "md5sum ARGS", both reading ./stdin;
# LIST_FORMAT, when set, names the list in messages; MD5_JOBS, when set, is
# md5's -j.
same_as_md5sum() {
    "$PROGRAM" md5 ${MD5_JOBS:+-j "$MD5_JOBS"} "$@" <stdin >ours.out 2>ours.err
    local ours=$?
    md5sum "$@" <stdin >theirs.out 2>theirs.err
    local theirs=$?
    local what
    what="md5 ${MD5_JOBS:+-j $MD5_JOBS }$(printf '%q ' "$@")${LIST_FORMAT:+(list printf '$LIST_FORMAT')}"
    [ "$ours" -eq "$theirs" ] || fail "$what: exit $ours, md5sum $theirs; $(head -c 500 ours.err)"
    cmp -s ours.out theirs.out ||
        fail "$what: printed $(od -c ours.out | head -4), md5sum $(od -c theirs.out | head -4)"
    md5_summary ours.err dazorid >ours.sum
    md5_summary theirs.err md5sum >theirs.sum
    cmp -s ours.sum theirs.sum || fail "$what: summary '$(cat ours.sum)', md5sum '$(cat theirs.sum)'"
    return 0
}

# Files that the lists below name: some with a backslash, a line feed, a
# carriage return or parentheses in their names.
make_md5_files() {
    printf 'abc' >abc
    printf 'x' >'a\b'
    printf 'x' >"$(printf 'n\nl')"
    printf 'x' >"$(printf 'c\rr')"
    printf 'x' >'p(a)r'
    printf 'x' >a
    mkdir -p adir
    : >stdin
    ABC=900150983cd24fb0d6963f7d28e17f72
    X=9dd4e461268c8034f5c8564e155c67a6
    ZERO=00000000000000000000000000000000
}

case_md5_check_forms() {
    need_md5sum
    make_md5_files
    local abc_upper
    abc_upper=$(printf '%s' "$ABC" | tr a-f A-F)
    # One list per line (printf formats), each checked as md5sum checks it.
    local -a lines=(
        # The four forms, and what may surround them.
        "$ABC  abc\n" "$ABC *abc\n" "$ABC abc\n" "MD5 (abc) = $ABC\n"
        "$ABC\tabc\n" "$ABC\t*abc\n" "$abc_upper  abc\n" "$ABC  abc\r\n" "$ABC  abc"
        "  $ABC  abc\n" "\t$ABC  abc\n" "$ABC\t\tabc\n" "$ABC  a\n" "$ABC a\n"
        "MD5(abc)=$ABC\n" "MD5 (abc)\t=\t$abc_upper\n" "  MD5 (abc) = $ABC\n"
        "MD5 (p(a)r) = $X\n" "MD5 () = $ABC\n" "$ABC  adir\n" "$ZERO  abc\n"
        # Not checksum lines.
        "MD5  (abc) = $ABC\n" "MD5 (abc) = $ABC \n" "md5 (abc) = $ABC\n" "MD5 (abc = $ABC\n"
        "MD5 (abc) $ABC\n" "${ABC:0:31}  abc\n" "${ABC}0  abc\n" "$ABC \n" "junk\n"
        " # not a comment\n$ABC  abc\n" "# a comment\n\n\r\n$ABC  abc\n"
        # Escaped names: \\, \n and \r; anything else, or a NUL, is refused.
        "\\\\$X  a\\\\\\\\b\n" "\\\\$ZERO  a\\\\\\\\b\n" "\\\\$X  n\\\\nl\n" "\\\\$ZERO  n\\\\nl\n"
        "\\\\$X  c\\\\rr\n" "\\\\$X *a\\\\\\\\b\n" "\\\\$X a\\\\\\\\b\n" "\\\\MD5 (a\\\\\\\\b) = $X\n"
        "\\\\MD5 (n\\\\nl) = $X\n" "\\\\$ZERO  g\\\\\\\\o\\\\nne\n" "\\\\$ABC  abc\n"
        " \\\\$ABC  abc\n" "\\\\$ABC  a\\\\qb\n" "\\\\$ABC  abc\\\\\n" "\\\\\n$ABC  abc\n"
        # NUL: an unescaped name ends there, an escaped one is refused.
        "$ABC  abc\0zz\n" "\\\\$ABC  abc\0zz\n" "MD5 (abc) = $ABC\0zz\n" "MD5 (abc\0zz) = $ABC\n"
        # One space or two: the first line decides for the rest of the run.
        "$ABC abc\n$ABC  abc\n" "$ABC  abc\n$ABC abc\n" "$ABC abc\n$ABC *abc\n"
        "MD5 (abc) = $ABC\n$ABC abc\n$ABC  abc\n"
        # Standard input named in a list that is not standard input.
        "$ABC  -\n"
    )
    local line
    for line in "${lines[@]}"; do
        # shellcheck disable=SC2059
        printf "$line" >list
        if on_windows && grep -qE 'a\\\\b|n\\nl|c\\rr' list; then
            echo "SKIPPED part of $CASE: the list $(od -c list | head -2 | tr -s ' ') names a file with a backslash, line break or carriage return, which Windows names cannot hold"
            continue
        fi
        LIST_FORMAT=$line
        printf 'abc' >stdin
        same_as_md5sum --check list
        : >stdin
        same_as_md5sum --check list
    done
    LIST_FORMAT=
    # Two lists in one run: the spacing of the first list holds for the second.
    printf '%s abc\n' "$ABC" >single.md5
    printf '%s  abc\n' "$ABC" >double.md5
    same_as_md5sum -c single.md5 double.md5
    same_as_md5sum -c double.md5 single.md5
    # A list from standard input may not name standard input.
    printf '%s  -\n%s  abc\n' "$ABC" "$ABC" >stdin
    same_as_md5sum -c
    printf '%s  -\n' "$ABC" >stdin
    same_as_md5sum -c -
    # Lists that cannot be read.
    same_as_md5sum -c no-such-list
    same_as_md5sum -c adir

    # What md5 writes, md5sum writes, and each reads what the other wrote.
    local -a names=(abc 'a\b' "$(printf 'n\nl')" "$(printf 'c\rr')" 'p(a)r' -)
    if on_windows; then
        echo "SKIPPED part of $CASE: the names a\\b, n\\nl and c\\rr, which Windows names cannot hold"
        names=(abc 'p(a)r' -)
    fi
    local files=$((${#names[@]} - 1))
    printf 'abc' >stdin
    same_as_md5sum "${names[@]}"
    same_as_md5sum --tag "${names[@]}"
    local form
    for form in "" --tag; do
        # shellcheck disable=SC2086
        "$PROGRAM" md5 $form "${names[@]:0:files}" >ours.md5 </dev/null
        # shellcheck disable=SC2086
        md5sum $form "${names[@]:0:files}" >theirs.md5
        md5sum --check --strict ours.md5 >/dev/null 2>&1 || fail "md5sum rejects md5 $form's list"
        run 0 md5 --check --strict theirs.md5
        if [ "$(grep -c ': OK$' out)" -ne "$files" ]; then fail "md5 --check of md5sum $form: $(cat out)"; fi
    done
}

case_md5_check_flags() {
    need_md5sum
    make_md5_files
    # Lists whose results each flag shows differently.
    printf '%s  abc\n%s  a\n%s  gone\nnot a checksum line\n# note\n\n%s  abc\r\n' \
        "$ABC" "$ZERO" "$ABC" "$ABC" >mixed.md5
    printf '%s  gone\n%s  gone-too\n' "$ABC" "$ABC" >missing.md5
    printf '%s  gone\n%s  abc\n' "$ABC" "$ABC" >partly.md5
    printf 'junk\n%s  abc\n' "$ABC" >improper.md5
    printf '%s  abc\nMD5 (a) = %s\n' "$ABC" "$X" >good.md5
    printf '%s  a\n' "$ABC" >mismatch.md5
    # Of --status, --quiet and --warn the last one given counts.
    local -a flag_sets=(
        "" --status --ignore-missing "--ignore-missing --status" --quiet --warn -w --strict
        "--strict --status" "--status --warn" "--warn --status" "--quiet --status"
        "--status --quiet" "--quiet --warn" "--warn --quiet" "--ignore-missing --quiet"
        "--ignore-missing --strict --warn"
    )
    local flags list
    for list in mixed.md5 missing.md5 partly.md5 improper.md5 good.md5 mismatch.md5; do
        for flags in "${flag_sets[@]}"; do
            # shellcheck disable=SC2086
            same_as_md5sum --check $flags "$list"
        done
    done
    # The exit statuses that scripts rely on, spelled out.
    run 1 md5 --check --status mismatch.md5
    expect_empty out "stdout of --status"
    expect_empty err "stderr of --status on a mismatch"
    run 0 md5 --check --ignore-missing partly.md5
    run 1 md5 --check --ignore-missing missing.md5
    expect_contains err "no file was verified"
    run 0 md5 --check improper.md5
    run 1 md5 --check --strict improper.md5
    # Flags that only a check or only a listing takes are misuse (exit 2
    # here, as every misuse of the tool; md5sum says 1).
    run 2 md5 --check --tag good.md5
    expect_contains err "the --tag option is meaningless when verifying checksums"
    for flags in --status --quiet --warn --strict --ignore-missing; do
        run 2 md5 "$flags" abc
        expect_contains err "the $flags option is meaningful only when verifying checksums"
        expect_empty out "stdout of md5 $flags without --check"
    done
}

# A file cut short while md5 reads it is an error for that file alone; the
# run goes on. The file is cut once md5 has it open and has read some but
# less than half of it (or has mapped it).
case_md5_shrinking() {
    posix_only "watches the program's own descriptors through /proc; under Wine the program runs inside a process of Wine's"
    [ -r /proc/self/fdinfo/0 ] || skip "no /proc/PID/fdinfo to see how far md5 has read"
    local size=$((1024 * 1024 * 1024))
    truncate -s "$size" big || skip "no sparse files here"
    printf 'abc' >small
    "$PROGRAM" md5 big small >out 2>err &
    local pid=$! seen
    seen=$(seen_reading "$pid" big "$size")
    truncate -s 4096 big
    wait "$pid"
    local status=$?
    [ -n "$seen" ] || skip "md5 read 1 GiB before it could be seen reading (exit $status)"
    if [ "$status" -ne 1 ]; then
        fail "md5 of a file cut while it was $seen exited with $status, expected 1"
    fi
    expect_contains err "big: changed while it was read"
    printf '900150983cd24fb0d6963f7d28e17f72  small\n' >small.md5
    expect_same out small.md5
}

# A standard stream that the caller closed is no empty input.
case_md5_closed_input() {
    posix_only "a closed standard input: under Wine a closed descriptor is taken by Wine's own files before the program starts, so the program sees an open file"
    printf 'abc' >abc
    run 1 md5 <&-
    expect_contains err "Bad file descriptor"
    expect_empty out "stdout of md5 with standard input closed"
    run 1 md5 --check <&-
    expect_contains err "Bad file descriptor"
    # The other files are still digested.
    run 1 md5 abc - <&-
    expect_contains err "Bad file descriptor"
    printf '900150983cd24fb0d6963f7d28e17f72  abc\n' >abc.md5
    expect_same out abc.md5
    if command -v md5sum >/dev/null; then
        md5sum abc - <&- >/dev/null 2>&1
        [ $? -eq 1 ] || fail "md5sum does not fail on a closed standard input here"
    fi
}

case_rsa() {
    run 0 rsa keygen
    for label in n e d; do
        if ! grep -qE "^$label: [0-9a-f]+\$" out; then fail "keygen printed no $label line: $(cat out)"; fi
    done
    # The key in a file: owner only, nothing on stdout, never replaced.
    run 0 rsa keygen --out key.rsa
    expect_empty out "stdout of rsa keygen --out"
    expect_mode key.rsa 600
    cp key.rsa key.copy
    run 1 rsa keygen --out key.rsa
    expect_contains err "key.rsa"
    expect_same key.rsa key.copy
    # A round trip, the number on the command line and on standard input.
    local m=48656c6c6f2c20525341
    run 0 rsa encrypt --key key.rsa "$m"
    local c
    c=$(cat out)
    if ! [[ $c =~ ^[0-9a-f]+$ ]] || [ "$c" = "$m" ]; then fail "rsa encrypt printed '$c'"; fi
    run 0 rsa decrypt --key key.rsa "$c"
    if [ "$(cat out)" != "$m" ]; then fail "rsa decrypt gave $(cat out), expected $m"; fi
    echo "0x$c" | "$PROGRAM" rsa decrypt --key key.rsa >back 2>err || fail "decrypt from stdin failed"
    if [ "$(cat back)" != "$m" ]; then fail "rsa decrypt from stdin gave $(cat back)"; fi
    # The result is m^e mod n: check it with bc where there is one.
    if command -v bc >/dev/null; then
        local n e
        n=$(sed -n 's/^n: //p' key.rsa | tr a-f A-F)
        e=$(sed -n 's/^e: //p' key.rsa | tr a-f A-F)
        local expected
        expected=$(BC_LINE_LENGTH=0 bc <<EOF | tr A-F a-f
ibase=16
define p(b, x, m) {
  auto r
  r = 1
  b = b % m
  while (x > 0) {
    if (x % 2 == 1) r = (r * b) % m
    b = (b * b) % m
    x = x / 2
  }
  return (r)
}
obase=10
p($(echo $m | tr a-f A-F), $e, $n)
EOF
)
        if [ "$expected" != "$c" ]; then fail "bc says '$expected', dazorid '$c'"; fi
    fi
    # A public key file, without d: encrypt works, decrypt is refused.
    grep -v '^d:' key.rsa >public.rsa
    run 0 rsa encrypt --key public.rsa "$m"
    if [ "$(cat out)" != "$c" ]; then fail "the public key file encrypts differently"; fi
    run 1 rsa decrypt --key public.rsa "$c"
    expect_contains err "public.rsa"
    # A number not below n, a key file that is not one, a missing file.
    run 1 rsa encrypt --key key.rsa "$(sed -n 's/^n: //p' key.rsa)"
    expect_contains err "modulus"
    printf 'n: xyz\n' >broken.rsa
    run 1 rsa encrypt --key broken.rsa 12
    expect_contains err "broken.rsa"
    run 1 rsa encrypt --key no-such.rsa 12
    expect_contains err "no-such.rsa"
    echo "not hex" | "$PROGRAM" rsa encrypt --key key.rsa >out 2>err
    [ $? -eq 1 ] || fail "a bad number on stdin is not exit 1"
    # A bad number on the command line is misuse.
    run 2 rsa encrypt --key key.rsa 12xyz
    expect_contains err "Usage: dazorid rsa encrypt"
    expect_no_leftovers
}

case_misuse() {
    # Each: exit 2, one line naming the problem and a usage line on stderr,
    # nothing on stdout.
    local -a cases=(
        ""
        "frobnicate"
        "--bogus"
        "encrypt message"
        "encrypt --key-file k --key-text t message"
        "encrypt --key-file"
        "encrypt --key-file k a b"
        "decrypt message"
        "md5 --bogus"
        "rsa"
        "rsa frob"
        "rsa encrypt 12"
        "genkey extra"
        "demo extra"
    )
    local args
    for args in "${cases[@]}"; do
        # shellcheck disable=SC2086
        run 2 $args
        expect_contains err "Usage: dazorid"
        expect_contains err "dazorid: "
        expect_empty out "stdout of 'dazorid $args'"
    done
    run 2 frobnicate
    expect_contains err "frobnicate"
    # --help and --version succeed and print to stdout.
    for args in "" genkey encrypt decrypt md5 rsa "rsa keygen" "rsa encrypt" "rsa decrypt" demo; do
        # shellcheck disable=SC2086
        run 0 $args --help
        expect_contains out "Usage: dazorid"
    done
    run 0 --version
    if [ -n "${DAZORID_EXPECTED_VERSION:-}" ]; then
        [ "$(cat out)" = "dazorid (dazorid32) $DAZORID_EXPECTED_VERSION" ] ||
            fail "--version printed '$(cat out)', the project is $DAZORID_EXPECTED_VERSION"
    else
        expect_contains out "1."
    fi
    # Standard input cannot be both the key text and the input.
    run 2 encrypt --key-text - -
    expect_contains err "standard input"
}

case_demo() {
    mkdir tmp
    if on_windows; then
        run 0 demo
    else
        TMPDIR=$WORK/tmp run 0 demo
    fi
    expect_contains out "Every step worked"
    if on_windows; then
        # The folder lies in Windows' own place for temporary files, inside
        # the Wine prefix; it must be gone afterwards, and the key file in it
        # was made for its owner alone.
        local folder
        folder=$(sed -n 's/^Working in a fresh temporary folder: //p' out | tr -d '\r')
        case $folder in
        [A-Za-z]:\\*\\dazorid-demo.*) ;;
        *) fail "the demo worked in '$folder', not in a folder of Windows' temporary files" ;;
        esac
        local unix
        unix=${WINEPREFIX:-$HOME/.wine}/dosdevices/$(printf '%s' "${folder:0:2}" | tr A-Z a-z)$(printf '%s' "${folder:2}" | tr '\\' /)
        [ -d "$(dirname "$unix")" ] || fail "no folder $(dirname "$unix") for $folder"
        expect_missing "$unix"
        expect_contains out "access rights 600"
    else
        expect_contains out "$WORK/tmp/dazorid-demo."
    fi
    for step in "1. Key file" "2. Encrypt" "3. Decrypt" "4. Key text" "5. MD5" "6. RSA"; do
        expect_contains out "$step"
    done
    expect_contains out "9e107d9d372bb6826bd81d3542a419d6"
    expect_empty err "stderr of the demo"
    if [ -n "$(ls -A tmp)" ]; then fail "the demo left $(ls -A tmp)"; fi
}

# A key file of key A's 24 bytes, as the encrypting side keeps it.
make_key_file() {  # PATH
    base64 -d <"$KEY_A" >"$1"
    chmod 600 "$1"
}

case_same_file() {
    # An output that is the key file in use, however it is reached, is
    # refused before anything is written: the key file keeps its keys, and a
    # key file that is still to be made is not made.
    make_key_file key.bin
    cp key.bin key.copy
    run 0 encrypt --key-file key.bin message -o message.enc
    ln key.bin key.hardlink
    ln -s key.bin key.symlink
    local out
    for out in key.bin ./key.bin key.hardlink key.symlink "$WORK/key.bin"; do
        run 1 encrypt --key-file key.bin message -o "$out"
        expect_contains err "key file itself"
        expect_same key.bin key.copy
        run 1 decrypt --key-file key.bin message.enc -o "$out"
        expect_contains err "key file itself"
        expect_same key.bin key.copy
    done
    for out in new.key ./new.key "$WORK/new.key"; do
        run 1 encrypt --key-file new.key message -o "$out"
        expect_contains err "key file itself"
        expect_missing new.key
    done
    cp "$KEY_A" text.key
    chmod 600 text.key
    cp text.key text.copy
    run 1 encrypt --key-text text.key message -o text.key
    expect_contains err "key text itself"
    expect_same text.key text.copy
    # Another name in the same folder is fine.
    run 0 encrypt --key-file key.bin message -o other.enc
    expect_same other.enc message.enc
    expect_no_leftovers
}

case_protected_outputs() {
    need_root
    open_work_to_nobody
    mkdir theirs
    chown $NOBODY:$NOBODY theirs
    make_key_file theirs/key.bin
    chown $NOBODY theirs/key.bin
    cp "$KEY_A" theirs/key.txt
    chown $NOBODY theirs/key.txt
    chmod 600 theirs/key.txt
    as_nobody "$PROGRAM" encrypt --key-text theirs/key.txt message -o theirs/message.enc ||
        fail "nobody cannot encrypt into a folder of its own"
    # A write-protected file is not replaced for a user who may not write
    # it, although the folder would allow a rename over it.
    printf 'keep me\n' >theirs/protected
    chown $NOBODY theirs/protected
    chmod 444 theirs/protected
    cp theirs/protected protected.copy
    local command
    for command in "encrypt --key-text theirs/key.txt message" \
                   "decrypt --key-text theirs/key.txt theirs/message.enc" \
                   "encrypt --key-file theirs/key.bin message" \
                   "decrypt --key-file theirs/key.bin theirs/message.enc"; do
        # shellcheck disable=SC2086
        as_nobody "$PROGRAM" $command -o theirs/protected >out 2>err
        [ $? -eq 1 ] || fail "nobody: '$command -o theirs/protected' did not exit 1"
        expect_contains err "Permission denied"
        expect_contains err "theirs/protected"
        expect_same theirs/protected protected.copy
        expect_mode theirs/protected 444
    done
    # Root writes it, as the shell does.
    run 0 encrypt --key-text "$KEY_A" message -o theirs/protected
    expect_same theirs/protected theirs/message.enc

    # Key files and key texts that someone else controls are refused, with
    # the reason; keys others may read get a warning and are used.
    cp "$KEY_A" foreign.txt
    chmod 600 foreign.txt
    chown $NOBODY foreign.txt
    make_key_file foreign.bin
    chown $NOBODY foreign.bin
    run 1 encrypt --key-text foreign.txt message -o x.enc
    expect_contains err "belongs to another user"
    expect_missing x.enc
    run 1 encrypt --key-file foreign.bin message -o x.enc
    expect_contains err "belongs to another user"
    run 1 decrypt --key-file foreign.bin message -o x.dec
    expect_contains err "belongs to another user"
    expect_missing x.dec
    # Root's keys are trusted by every user.
    cp "$KEY_A" root.txt
    chmod 644 root.txt
    as_nobody "$PROGRAM" encrypt --key-text root.txt message >out 2>err ||
        fail "nobody cannot use a key text of root's"
    expect_same out theirs/message.enc
    expect_contains err "warning"
}

case_key_rights() {
    posix_only "needs POSIX file modes (chmod); on Windows the rights are an ACL"
    # Writable by others: refused. Writable by the group or readable by
    # others: a warning on stderr, and the keys are used. Owner only: quiet.
    make_key_file key.bin
    cp "$KEY_A" key.txt
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    local mode
    for mode in 666 622 602 777; do
        chmod $mode key.bin key.txt
        run 1 encrypt --key-file key.bin message -o out.enc
        expect_contains err "changed by every user"
        expect_contains err "$mode"
        run 1 decrypt --key-file key.bin expected.enc -o out.dec
        expect_contains err "changed by every user"
        run 1 encrypt --key-text key.txt message -o out.enc
        expect_contains err "changed by every user"
        expect_missing out.enc
        expect_missing out.dec
    done
    for mode in 620 640 604 644 660; do
        chmod $mode key.bin key.txt
        run 0 encrypt --key-file key.bin message -o out.enc
        expect_contains err "warning: key file 'key.bin'"
        expect_same out.enc expected.enc
        run 0 encrypt --key-text key.txt message -o out.enc
        expect_contains err "warning: key text 'key.txt'"
        run 0 decrypt --key-file key.bin expected.enc -o out.dec
        expect_contains err "warning"
        expect_same out.dec message
    done
    chmod 600 key.bin key.txt
    run 0 encrypt --key-file key.bin message -o out.enc
    expect_empty err "stderr with a key file of the owner only"
    run 0 decrypt --key-text key.txt out.enc -o out.dec
    expect_empty err "stderr with a key text of the owner only"
}

mounts_file_systems key_rights_vfat
case_key_rights_vfat() {
    # FAT shows every file as 0777: the rights say nothing there, so keys
    # on such a mount get a warning instead of a refusal.
    need_root
    command -v mkfs.vfat >/dev/null || skip "mkfs.vfat (dosfstools) is not installed"
    [ -e /dev/loop-control ] || skip "no loop devices here"
    truncate -s 8M fat.img
    mkfs.vfat fat.img >/dev/null 2>&1 || skip "mkfs.vfat failed"
    mkdir fat
    mount -o loop,umask=000 fat.img fat 2>mount.err || skip "mounting FAT was refused: $(cat mount.err)"
    trap 'umount "$WORK/fat" 2>/dev/null; rm -rf "$WORK"' EXIT
    make_key_file fat/key.bin 2>/dev/null || base64 -d <"$KEY_A" >fat/key.bin
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    run 0 encrypt --key-file fat/key.bin message -o fat/out.enc
    expect_contains err "warning"
    expect_contains err "cannot be told"
    expect_same fat/out.enc expected.enc
    run 0 decrypt --key-file fat/key.bin fat/out.enc -o fat/out.dec
    expect_same fat/out.dec message
    # No unnamed files and no hard links on FAT: the named fallbacks.
    run 0 encrypt --key-file fat/key.bin message -o fat/out.enc
    run 0 genkey -o fat/new.key
    expect_size fat/new.key 33
    run 1 genkey -o fat/new.key
    expect_contains err "exists already"
    run 0 encrypt --key-file fat/fresh.bin message -o fat/fresh.enc
    expect_size fat/fresh.bin 24
    (cd fat && expect_no_leftovers)
    umount fat || fail "cannot unmount the FAT image"
}

case_decrypt_key_read_once() {
    # The key file goes away right after the tool first looks at it. The
    # tool must still decrypt with the bytes it read, and never make a key
    # file: fresh keys could not decrypt anything.
    not_sanitized "a preloaded library cannot come before the sanitizer runtime"
    posix_only "needs a preloaded library (LD_PRELOAD) that removes the key file between the tool's look at it and its read"
    [ -n "${DAZORID_VANISH:-}" ] && [ -f "$DAZORID_VANISH" ] ||
        skip "DAZORID_VANISH does not name the preload library"
    make_key_file key.bin
    run 0 encrypt --key-file key.bin message -o message.enc
    # The variable that carries the library to the tool: LD_PRELOAD, or
    # where the tool's loader is not the wrapper's (i386 run by its own
    # loader from an x86-64 shell) the one that the wrapper hands on.
    local preload=${DAZORID_PRELOAD_VARIABLE:-LD_PRELOAD}
    declare -x "$preload=$DAZORID_VANISH"
    VANISH_PATH=key.bin run 0 decrypt --key-file key.bin message.enc -o message.dec
    unset "$preload"
    expect_missing key.bin
    expect_same message.dec message
}

case_key_not_regular() {
    # A key file that is no regular file is refused at once, not waited on.
    run 0 encrypt --key-text "$KEY_A" message -o message.enc
    mkfifo fifo.key
    timeout 20 "$PROGRAM" decrypt --key-file fifo.key message.enc >out 2>err
    local status=$?
    [ $status -eq 1 ] || fail "decrypt with a FIFO as key file exited $status"
    expect_contains err "not a regular file"
    run 1 encrypt --key-file fifo.key message -o fifo.enc
    expect_contains err "not a regular file"
    [ -p fifo.key ] || fail "the FIFO was replaced"
    run 1 decrypt --key-file /dev/null message.enc -o x.dec
    expect_contains err "not a regular file"
    run 1 encrypt --key-file /dev/null message -o x.enc
    expect_contains err "not a regular file"
    expect_missing x.dec
    expect_missing x.enc
}

case_closed_streams() {
    posix_only "closed standard streams: under Wine a closed descriptor is taken by Wine's own files before the program starts, so the program sees an open file"
    # A stream the caller closed is an error for a command that needs it.
    "$PROGRAM" genkey >&- 2>err
    [ $? -eq 1 ] || fail "genkey with standard output closed did not exit 1"
    expect_contains err "Bad file descriptor"
    "$PROGRAM" md5 <&- >out 2>err
    [ $? -eq 1 ] || fail "md5 with standard input closed did not exit 1"
    expect_contains err "Bad file descriptor"
    expect_empty out "stdout of md5 without input"
    "$PROGRAM" encrypt --key-text "$KEY_A" <&- >out 2>err
    [ $? -eq 1 ] || fail "encrypt with standard input closed did not exit 1"
    expect_contains err "Bad file descriptor"
    "$PROGRAM" encrypt --key-text "$KEY_A" message >&- 2>err
    [ $? -eq 1 ] || fail "encrypt to a closed standard output did not exit 1"
    expect_contains err "Bad file descriptor"
    "$PROGRAM" rsa keygen >&- 2>err
    [ $? -eq 1 ] || fail "rsa keygen with standard output closed did not exit 1"
    # A command that does not use the closed stream works, and no file it
    # opens takes the stream's place.
    "$PROGRAM" encrypt --key-text "$KEY_A" message -o message.enc <&- >&- 2>err ||
        fail "encrypt with files only failed with the standard streams closed"
    "$PROGRAM" decrypt --key-text "$KEY_A" message.enc -o message.dec >&- ||
        fail "decrypt with files only failed with standard output closed"
    expect_same message.dec message
    # Output that cannot be written at exit is exit 1.
    local args
    for args in --help --version "genkey" "md5 message" "decrypt --help"; do
        # shellcheck disable=SC2086
        "$PROGRAM" $args >/dev/full 2>err
        [ $? -eq 1 ] || fail "dazorid $args > /dev/full did not exit 1"
        expect_contains err "No space left on device"
    done
}

case_names() {
    # Names of 245 bytes (of at most 255) leave no room for a suffix behind
    # them; each output below is new first, then replaced.
    local long
    long=$(printf 'n%.0s' $(seq 241))
    run 0 encrypt --key-text "$KEY_A" message -o "$long.enc"
    run 0 encrypt --key-text "$KEY_A" message -o "$long.enc"
    expect_size "$long.enc" 40
    run 0 decrypt --key-text "$KEY_A" "$long.enc" -o "$long.dec"
    expect_same "$long.dec" message
    run 0 genkey -o "$long.key"
    expect_size "$long.key" 33
    run 0 rsa keygen -o "$long.rsa"
    expect_contains "$long.rsa" "d: "
    run 0 encrypt --key-file "$long.bin" message -o message.enc
    expect_size "$long.bin" 24
    expect_no_leftovers
    # Names beyond ASCII, for every file the tool or the library opens: the
    # library makes the key file under the name it is handed, so on Windows
    # that name must reach it in a code page that holds it.
    printf 'x' >'ü-plain'
    run 0 encrypt --key-file 'ключ.key' 'ü-plain' -o 'шифр.enc'
    expect_size 'ключ.key' 24
    run 0 decrypt --key-file 'ключ.key' 'шифр.enc' -o 'ü.dec'
    expect_same 'ü-plain' 'ü.dec'
    run 0 genkey -o 'κλειδί.txt'
    run 0 encrypt --key-text 'κλειδί.txt' message -o '暗号.enc'
    run 0 decrypt --key-text 'κλειδί.txt' '暗号.enc' -o '平文'
    expect_same message '平文'
    run 0 md5 'ü-plain'
    expect_contains out '  ü-plain'
    run 1 decrypt --key-file 'нет.key' 'шифр.enc'
    expect_contains err "'нет.key'"
    expect_missing 'нет.key'
    expect_no_leftovers
    # Key file names that cannot work say what is wrong.
    run 1 encrypt --key-file "" message
    expect_contains err "name is empty"
    run 1 decrypt --key-file "" message
    expect_contains err "name is empty"
    run 1 encrypt --key-text "" message
    expect_contains err "name is empty"
    if posix_part "a dangling symbolic link as key file (Wine shows no links)"; then
        ln -s no-such-target dangling.key
        run 1 encrypt --key-file dangling.key message -o x.enc
        expect_contains err "symbolic link"
        expect_missing no-such-target
        expect_missing x.enc
        run 1 decrypt --key-file dangling.key message -o x.dec
        expect_contains err "symbolic link"
    fi
    run 1 encrypt --key-file - message -o x.enc
    expect_contains err "standard input"
    expect_missing ./-
    # A name with a line break stays on one line of the message, escaped.
    run 1 encrypt --key-text "$KEY_A" 'two
lines' -o x.enc
    expect_contains err '"two\nlines"'
    if [ "$(wc -l <err)" -ne 1 ]; then fail "the message spans $(wc -l <err) lines"; fi
    run 1 encrypt --key-file 'new
line/k' message
    if [ "$(wc -l <err)" -ne 1 ]; then fail "the message spans $(wc -l <err) lines"; fi
    expect_contains err '\n'
}

case_signals() {
    posix_only "needs POSIX signals: a signal to the Wine process does not reach the console control handler"
    # The demo's folder goes when a signal ends it. The demo prints all at
    # its end, so a full pipe holds it there with its folder in place.
    dazorid_demo_blocked() {  # SIGNAL
        local sig=$1 dir=$WORK/tmp-$1
        mkdir "$dir"
        TMPDIR=$dir env --default-signal=INT "$PROGRAM" demo >full 2>/dev/null &
        local pid=$! waited=0
        # write is call 1 of x86-64 and call 4 of 32-bit x86, which an
        # i386 program makes even on an x86-64 kernel (its ELF class is 1).
        local write_call
        until write_call=1
              [ "$(od -An -tu1 -j4 -N1 /proc/$pid/exe 2>/dev/null | tr -d ' ')" != 1 ] ||
                  [ "$(uname -m)" != x86_64 ] || write_call=4
              [ "$(cat /proc/$pid/wchan 2>/dev/null)" = pipe_write ] ||
              [ "$(cut -d' ' -f1 /proc/$pid/syscall 2>/dev/null)" = "$write_call" ]; do
            sleep 0.05
            waited=$((waited + 1))
            if [ $waited -gt 600 ]; then
                kill -KILL $pid
                fail "the demo did not reach its output in 30 s"
                return
            fi
        done
        [ -n "$(ls -A "$dir")" ] || fail "no demo folder while the demo runs"
        kill -"$sig" $pid
        wait $pid
        local status=$? want
        want=$((128 + $(kill -l "$sig")))
        [ $status -eq $want ] || fail "SIG$sig: the demo exited $status, expected $want"
        if [ -n "$(ls -A "$dir")" ]; then fail "SIG$sig left $(ls -A "$dir")"; fi
    }
    mkfifo full
    exec 3<>full
    head -c 65536 /dev/zero >&3
    local sig
    for sig in TERM INT HUP; do dazorid_demo_blocked $sig; done
    exec 3>&-
    # A reader that stops early: SIGPIPE.
    mkdir tmp-PIPE
    TMPDIR=$WORK/tmp-PIPE "$PROGRAM" demo | head -c1 >/dev/null
    if [ -n "$(ls -A tmp-PIPE)" ]; then fail "SIGPIPE left $(ls -A tmp-PIPE)"; fi
}

case_rsa_limits() {
    # n, e or d above 16384 bits is refused at once; 16384 bits are taken.
    local big16384 big16385
    big16384=8$(printf '0%.0s' $(seq 4094))
    big16385=1$(printf '0%.0s' $(seq 4095))
    printf 'n: %s1\ne: 3\n' "$big16384" >edge.rsa
    run 0 rsa encrypt --key edge.rsa 2
    if [ "$(cat out)" != 8 ]; then fail "2^3 mod n gave '$(cat out)'"; fi
    local label key
    for label in n e d; do
        key="n: ${big16384}1"$'\n'"e: 3"$'\n'"d: 3"
        key=$(sed "s/^$label: .*/$label: ${big16385}1/" <<<"$key")
        printf '%s\n' "$key" >"big-$label.rsa"
        timeout 20 "$PROGRAM" rsa decrypt --key "big-$label.rsa" 2 >out 2>err
        local status=$?
        [ $status -eq 1 ] || fail "a key with $label of 16385 bits: exit $status, expected 1"
        expect_contains err "16384 bits"
        expect_contains err "'$label'"
    done
}

case_memory_limit() {
    posix_only "needs an address-space limit on the program itself (prlimit); Wine reserves address space of its own"
    # decrypt streams: endless base64 text runs within 256 MiB of address
    # space (two jobs: each thread reserves a stack) until it is stopped,
    # and the file it was making goes with the signal.
    not_sanitized "sanitizer runtimes reserve more address space than the limit allows"
    not_emulated "the limit would bind the emulator, whose code cache alone reserves more address space"
    command -v prlimit >/dev/null || skip "needs prlimit (util-linux)"
    local limit=$((256 * 1024 * 1024))
    yes AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA |
        timeout 4 prlimit --as=$limit:$limit "$PROGRAM" decrypt --key-text "$KEY_A" --base64 \
            -j 2 - -o x.dec >out 2>err
    local statuses=("${PIPESTATUS[@]}")
    [ "${statuses[1]}" -eq 124 ] ||
        fail "decrypt --base64 of endless text exited ${statuses[1]} before it was stopped: $(cat err)"
    expect_missing x.dec
    expect_no_leftovers
}

case_protected_fifo() {
    # Plaintext must not go into another user's FIFO in a shared sticky
    # folder: the tool opens it as the shell's '>' does, so the kernel's
    # protection of such FIFOs applies.
    need_root
    local level
    level=$(cat /proc/sys/fs/protected_fifos 2>/dev/null || echo 0)
    [ "$level" -ge 1 ] || skip "fs.protected_fifos is $level here: the kernel protects no FIFO"
    open_work_to_nobody
    mkdir sticky
    chmod 1777 sticky
    as_nobody mkfifo sticky/fifo || fail "nobody cannot make a FIFO"
    run 0 encrypt --key-text "$KEY_A" message -o message.enc
    timeout 20 cat sticky/fifo >got &
    local reader=$!
    run 1 decrypt --key-text "$KEY_A" message.enc -o sticky/fifo
    expect_contains err "Permission denied"
    kill $reader 2>/dev/null
    wait $reader 2>/dev/null
    expect_empty got "what another user's FIFO received"
}

case_fifo_output_open() {
    posix_only "needs strace of POSIX open calls"
    # Where the kernel protects no FIFO, the open itself is checked: an
    # existing FIFO or device output is opened as the shell's '>' opens it,
    # O_CREAT without O_EXCL, and never truncated.
    command -v strace >/dev/null || skip "needs strace to see how outputs are opened"
    strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
    # LeakSanitizer cannot work under a tracer; the sanitizer build still
    # runs the rest.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
    mkfifo fifo
    run 0 encrypt --key-text "$KEY_A" message -o message.enc
    timeout 20 cat fifo >got &
    strace -f -e trace=open,openat -o trace "$PROGRAM" decrypt --key-text "$KEY_A" message.enc \
        -o fifo 2>err || fail "decrypt into a FIFO failed: $(cat err)"
    wait
    expect_same got message
    local line
    line=$(grep -F '"fifo"' trace)
    case $line in
    *O_CREAT*) ;;
    *) fail "the FIFO was opened without O_CREAT: $line" ;;
    esac
    case $line in
    *O_EXCL* | *O_TRUNC*) fail "the FIFO was opened with O_EXCL or O_TRUNC: $line" ;;
    esac
    strace -f -e trace=open,openat -o trace "$PROGRAM" encrypt --key-text "$KEY_A" message \
        -o /dev/null 2>err || fail "encrypt into /dev/null failed"
    line=$(grep -F '"/dev/null", O_WRONLY' trace)
    case $line in
    *O_TRUNC*) fail "/dev/null was truncated: $line" ;;
    esac
    [ -c /dev/null ] || fail "/dev/null is no device any more"
}

case_integrity_wording() {
    # decrypt --help says what the format does not check.
    run 0 decrypt --help
    expect_contains out "no integrity check"
    expect_contains out "Damage before the last two blocks is never noticed"
    if grep -q "one time in 32" out; then fail "decrypt --help still promises a check"; fi
}

# Further cases by topic, each file a set of case_NAME functions that use the
# helpers above.
for topic in keys outputs cipher md5 commands; do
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
