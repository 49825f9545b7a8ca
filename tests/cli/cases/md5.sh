# SPDX-License-Identifier: Apache-2.0
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).
#
# md5 in pieces and on several threads: every option set beside md5sum, -j N
# beside -j 1, inputs that change or never end, progress on a terminal. A
# case named large_* needs gigabytes (sparse files or pipes) and carries the
# CTest label "large"; the legs that run under a sanitizer or valgrind and
# the 64-bit emulated targets (arm64, s390x) leave the label out.

# Names that md5sum escapes (backslash, line feed, carriage return) or that
# need care (blanks, a leading '*' or blank, a dash), and a file of each size
# around a block, for the listings below.
make_md5_names() {
    MD5_NAMES=(abc 'two words' ' lead' -dash)
    if posix_part "names with a star, backslash, line feed or carriage return, which Windows names cannot hold"; then
        MD5_NAMES+=('*star' 'a\b' "$(printf 'n\nl')" "$(printf 'c\rr')" "$(printf 'all\\\n\r')")
    fi
    local name i=0
    for name in "${MD5_NAMES[@]}"; do
        head -c $((i * 29)) /dev/urandom >"./$name"
        i=$((i + 1))
    done
    printf 'abc' >abc
    for n in 0 55 56 63 64 65 119 120 4096 1000000; do
        head -c "$n" /dev/urandom >"size$n"
        MD5_NAMES+=("size$n")
    done
}

# Every way of printing, one run each, beside md5sum 9.1 on the same files,
# with one job and with several.
case_md5_forms_like_md5sum() {
    need_md5sum
    make_md5_names
    printf 'from standard input' >stdin
    local -a option_sets=(
        "" -b -t --tag -z "--tag -z" "-b -z" "-t -b" "-b -t" "--tag -b" "-t --tag"
        "--binary --zero" "--text" "--tag --binary"
    )
    local options jobs
    for jobs in 1 4; do
        for options in "${option_sets[@]}"; do
            # shellcheck disable=SC2086
            MD5_JOBS=$jobs same_as_md5sum $options -- "${MD5_NAMES[@]}" -
        done
        # A file that cannot be read keeps its place among the others.
        MD5_JOBS=$jobs same_as_md5sum -- abc no-such-file 'two words'
        mkdir -p adir
        MD5_JOBS=$jobs same_as_md5sum -b -- adir abc
    done
}

# Options that do not go together: refused with md5sum's own words, before
# anything is read (exit 2, the tool's misuse status; md5sum says 1).
case_md5_misuse() {
    need_md5sum
    printf 'abc' >abc
    printf '900150983cd24fb0d6963f7d28e17f72  abc\n' >abc.md5
    local -a option_sets=(
        "-c -b" "-c -t" "--check --binary" "--tag -t" "--tag -c -t" "-c -t --tag" "-c --tag"
        "-c -z" "-z -c --tag" "-c -z -b" "--status -c -z" "--quiet --tag" "--tag --status"
        "--status --warn" "--warn --status" "--quiet --status --strict" "--strict"
        "--strict --quiet --ignore-missing --warn --status" "-w" "--ignore-missing -b"
    )
    local options theirs ours
    for options in "${option_sets[@]}"; do
        # shellcheck disable=SC2086
        md5sum $options abc.md5 >/dev/null 2>theirs.err
        [ $? -eq 1 ] || fail "md5sum $options took the options; the table is wrong"
        # shellcheck disable=SC2086
        run 2 md5 $options abc.md5
        expect_empty out "stdout of md5 $options"
        theirs=$(head -1 theirs.err | sed 's/^md5sum: //')
        ours=$(head -1 err | sed 's/^dazorid: //')
        [ "$ours" = "$theirs" ] || fail "md5 $options said '$ours', md5sum '$theirs'"
    done
    # -j takes a whole number from 1 up; more than 64 count as 64.
    local value
    for value in 0 -1 x 1x 2.5 "" " 3" 00; do
        run 2 md5 -j "$value" abc
        expect_contains err "the number of jobs is a whole number from 1 up"
        expect_empty out "stdout of md5 -j '$value'"
    done
    for value in 1 3 64 65 007 99999999999999999999; do
        run 0 md5 --jobs "$value" abc
        expect_contains out "900150983cd24fb0d6963f7d28e17f72  abc"
    done
}

# compare_jobs ARGS...: "md5 -j 1 ARGS" against -j 8, -j 64 and the default:
# the same bytes on standard output and standard error, the same status.
compare_jobs() {
    "$PROGRAM" md5 -j 1 "$@" >one.out 2>one.err </dev/null
    local want=$? got jobs
    for jobs in 8 64 default; do
        if [ "$jobs" = default ]; then
            "$PROGRAM" md5 "$@" >many.out 2>many.err </dev/null
        else
            "$PROGRAM" md5 -j "$jobs" "$@" >many.out 2>many.err </dev/null
        fi
        got=$?
        [ "$got" -eq "$want" ] || fail "md5 -j $jobs $*: exit $got, -j 1 $want"
        cmp -s one.out many.out ||
            fail "md5 -j $jobs $*: printed $(diff one.out many.out | head -6)"
        cmp -s one.err many.err ||
            fail "md5 -j $jobs $*: said $(diff one.err many.err | head -6)"
    done
}

# Results come in the order of the arguments, however long each file takes:
# the large ones first, so that the small ones behind them finish early and
# must wait for their turn. Errors keep their place too.
case_md5_jobs_order() {
    need_md5sum
    head -c $((12 << 20)) /dev/urandom >large1
    head -c $((8 << 20)) /dev/urandom >large2
    local -a files=(large1 large2)
    local i
    for ((i = 0; i < 150; i++)); do
        head -c $((i * 37)) /dev/urandom >"small$i"
        files+=("small$i")
        case $i in
        7) files+=(gone) ;;
        40) mkdir adir && files+=(adir) ;;
        90) files+=(large1) ;;
        esac
    done
    compare_jobs "${files[@]}"
    [ "$(wc -l <one.out)" -eq 153 ] || fail "md5 -j 1 printed $(wc -l <one.out) lines, expected 153"
    [ "$(wc -l <one.err)" -eq 2 ] || fail "md5 -j 1 said $(cat one.err)"
    : >stdin
    MD5_JOBS=16 same_as_md5sum -- "${files[@]}"

    # A check of a list checks its files the same way, with every kind of
    # result in it: matches, mismatches, missing and unreadable files and
    # lines that are no checksum lines.
    md5sum "${files[@]}" 2>/dev/null >list.md5
    {
        printf 'not a checksum line\n'
        printf '00000000000000000000000000000000  small3\n'
        printf '900150983cd24fb0d6963f7d28e17f72  gone-too\n'
        printf '900150983cd24fb0d6963f7d28e17f72  adir\n'
    } >>list.md5
    sed -n '1,40p' list.md5 >first.md5
    local flags
    for flags in "" --quiet --status --warn "--ignore-missing --strict"; do
        # shellcheck disable=SC2086
        compare_jobs --check $flags list.md5 first.md5
        # shellcheck disable=SC2086
        MD5_JOBS=16 same_as_md5sum --check $flags list.md5 first.md5
    done
}

# A file cut or grown while it is read fails alone, in its place, and the
# run goes on with the others, with any number of jobs.
case_md5_changed_while_read() {
    posix_only "watches the program's own descriptors through /proc; under Wine the program runs inside a process of Wine's"
    [ -r /proc/self/fdinfo/0 ] || skip "no /proc/PID/fdinfo to see how far md5 has read"
    printf 'abc' >small
    printf '900150983cd24fb0d6963f7d28e17f72  small\n' >small.md5
    local size=$((1024 * 1024 * 1024)) change jobs
    for change in cut grown; do
        for jobs in 1 4; do
            rm -f big
            truncate -s "$size" big || skip "no sparse files here"
            "$PROGRAM" md5 -j "$jobs" small big small >out 2>err &
            local pid=$! seen
            seen=$(seen_reading "$pid" big "$size")
            if [ "$change" = cut ]; then
                truncate -s 4096 big
            else
                truncate -s $((size + 1)) big
            fi
            wait "$pid"
            local status=$?
            [ -n "$seen" ] || skip "md5 read 1 GiB before it could be seen reading (exit $status)"
            [ "$status" -eq 1 ] || fail "md5 -j $jobs of a file $change while it was $seen exited $status"
            expect_contains err "big: changed while it was read ($size bytes when opened"
            [ "$(wc -l <err)" -eq 1 ] || fail "md5 -j $jobs said more than one line: $(cat err)"
            cat small.md5 small.md5 >twice.md5
            expect_same out twice.md5
        done
    done
}

# Standard output that is closed or full is a failure, also when the lines
# are made on several threads.
case_md5_output_fails() {
    printf 'abc' >abc
    local jobs
    for jobs in 1 4; do
        if posix_part "a closed standard output: under Wine a closed descriptor is taken by Wine's own files"; then
            "$PROGRAM" md5 -j "$jobs" abc abc abc >&- 2>err
            [ $? -eq 1 ] || fail "md5 -j $jobs with standard output closed did not exit 1"
            expect_contains err "cannot write to standard output"
        fi
        if [ -w /dev/full ] && posix_part "a full standard output: what Wine makes of /dev/full is not checked here"; then
            "$PROGRAM" md5 -j "$jobs" abc abc abc >/dev/full 2>err
            [ $? -eq 1 ] || fail "md5 -j $jobs > /dev/full did not exit 1"
            expect_contains err "No space left on device"
            printf '900150983cd24fb0d6963f7d28e17f72  abc\n' >abc.md5
            "$PROGRAM" md5 -j "$jobs" --check abc.md5 >/dev/full 2>err
            [ $? -eq 1 ] || fail "md5 -j $jobs --check > /dev/full did not exit 1"
            expect_contains err "No space left on device"
        fi
    done
}

# Checksum lists are read line by line: a line may be up to 64 KiB long, a
# longer one is improperly formatted and the run goes on behind it.
case_md5_long_lines() {
    printf 'abc' >abc
    local abc=900150983cd24fb0d6963f7d28e17f72 long
    # 65536 bytes: the digest, two blanks and a name of 65502 characters.
    long=$(head -c 65502 /dev/zero | tr '\0' x)
    {
        printf '%s  %s\n' "$abc" "$long"
        printf '%s  %sx\n' "$abc" "$long"
        printf '%s  abc\n' "$abc"
    } >long.md5
    run 1 md5 --check --warn long.md5
    if posix_part "the system's reason for a name of 65502 characters"; then
        expect_contains err "File name too long"
    fi
    expect_contains out "FAILED open or read"
    expect_contains err "'long.md5': 2: improperly formatted MD5 checksum line"
    expect_contains out "abc: OK"
    if grep -q "long.md5': 1: improperly" err; then fail "a line of 64 KiB was refused"; fi
    # The same through a pipe, with its last line unterminated.
    head -c -1 long.md5 | "$PROGRAM" md5 --check --warn >out 2>err
    expect_contains err "standard input: 2: improperly formatted MD5 checksum line"
    expect_contains out "abc: OK"
}

# What the threads of a run of several jobs hold back: every thread but the
# main one blocks the signals that end the tool, so the handler that removes
# temporaries runs on the main thread alone. A signal then ends the run as it
# would end -j 1.
case_md5_jobs_signals() {
    posix_only "reads the signal masks of the program's threads from /proc"
    not_emulated "the emulator keeps the tool's signal masks itself; /proc shows its own"
    [ -r /proc/self/task ] || skip "no /proc/PID/task to read the threads' signal masks"
    local sig
    for sig in INT TERM HUP; do
        env --default-signal="$sig" "$PROGRAM" md5 -j 3 /dev/zero /dev/zero /dev/zero >out 2>err &
        local pid=$! i tasks=0
        for ((i = 0; i < 500; i++)); do
            tasks=$(find "/proc/$pid/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
            [ "$tasks" -ge 4 ] && break
            sleep 0.01
        done
        [ "$tasks" -ge 4 ] || fail "md5 -j 3 ran $tasks threads, expected the main one and 3"
        local task mask number
        for task in /proc/"$pid"/task/*; do
            mask=$(sed -n 's/^SigBlk:[[:space:]]*//p' "$task/status")
            if [ "${task##*/}" = "$pid" ]; then
                # The main thread takes them.
                for number in 1 2 15; do
                    if (((0x$mask >> (number - 1)) & 1)); then
                        fail "the main thread blocks signal $number (SigBlk $mask)"
                    fi
                done
                continue
            fi
            for number in 1 2 13 15; do
                (((0x$mask >> (number - 1)) & 1)) ||
                    fail "worker thread ${task##*/} takes signal $number (SigBlk $mask)"
            done
        done
        kill -"$sig" "$pid"
        wait "$pid"
        local status=$? want=$((128 + $(kill -l "$sig")))
        [ "$status" -eq "$want" ] || fail "md5 -j 3 ended by SIG$sig exited $status, expected $want"
        expect_empty out "stdout of md5 /dev/zero"
    done
}

# An endless input is read until the tool is stopped, in a few MiB: the
# digest is made in pieces and nothing accumulates.
case_md5_endless() {
    not_sanitized "a sanitizer's shadow memory adds to the resident size"
    not_emulated "the emulator's own memory adds to the resident size"
    posix_only "GNU time of a program under Wine counts Wine"
    /usr/bin/time -f %M true >/dev/null 2>&1 || skip "no GNU time to measure the largest resident size"
    /usr/bin/time -o rss -f %M timeout -s INT 3 "$PROGRAM" md5 /dev/zero >out 2>err
    local status=$?
    [ "$status" -eq 124 ] || fail "md5 /dev/zero ended with $status before it was stopped: $(cat err)"
    expect_empty out "stdout of md5 /dev/zero"
    local rss
    rss=$(tail -1 rss)
    [ "$rss" -le $((16 * 1024)) ] || fail "md5 /dev/zero held $rss KiB, at most 16 MiB expected"
}

# --progress: one line on standard error when it is a terminal, nothing
# otherwise, and nothing in --status mode.
case_md5_progress() {
    posix_only "needs a pseudo-terminal from script(1)"
    command -v script >/dev/null || skip "needs script (util-linux) for a terminal"
    truncate -s $((768 << 20)) big || skip "no sparse files here"
    local expected
    expected=$("$PROGRAM" md5 big)
    # Not a terminal: nothing beside the result.
    run 0 md5 --progress big
    expect_empty err "stderr of md5 --progress to a file"
    [ "$(cat out)" = "$expected" ] || fail "md5 --progress printed $(cat out)"
    # A terminal (script(1) keeps what it showed in session.txt): bytes of
    # the total and the time left for a file, the rate for a pipe; the
    # result line still goes to standard output alone.
    script -qec "'$PROGRAM' md5 --progress big >result.txt" session.txt >/dev/null </dev/null
    tr '\r' '\n' <session.txt >lines.txt
    grep -qE '^[0-9.]+ [KMG]iB of 768\.0 MiB \([0-9]+%\), [0-9]+ s left' lines.txt ||
        fail "md5 --progress on a terminal showed $(od -c session.txt | head -8)"
    [ "$(cat result.txt)" = "$expected" ] || fail "md5 --progress on a terminal printed $(cat result.txt)"
    script -qec "cat big | '$PROGRAM' md5 --progress >result.txt" session.txt >/dev/null </dev/null
    tr '\r' '\n' <session.txt >lines.txt
    grep -qE '^[0-9.]+ [KMG]iB, [0-9.]+ [KMG]iB/s' lines.txt ||
        fail "md5 --progress of a pipe showed $(od -c session.txt | head -8)"
    # --status: nothing at all, on a terminal too.
    printf '%s\n' "$expected" >big.md5
    script -qec "'$PROGRAM' md5 --check --status --progress big.md5 >result.txt" session.txt \
        >/dev/null </dev/null
    if grep -qE 'iB' session.txt; then fail "md5 --check --status --progress showed $(cat session.txt)"; fi
    expect_empty result.txt "stdout of md5 --check --status"
}

# Inputs beyond 4 GiB, which no single MD5Digest call takes: a sparse file
# and a list of more than 1 GiB through a pipe, digested in a few MiB.
case_large_md5() {
    not_sanitized "digests 5 GiB, which takes minutes with a sanitizer"
    posix_only "digests 5 GiB, which takes minutes under Wine"
    command -v md5sum >/dev/null || skip "compares with md5sum"
    local size=$(((4 << 30) + 4099))
    truncate -s "$size" huge || skip "no sparse files here"
    printf 'tail' | dd of=huge bs=1 seek=$((size - 4)) conv=notrunc status=none
    local rss_cmd=()
    if [ -n "${DAZORID32_EMULATOR:-}" ]; then
        echo "SKIPPED part of $CASE: the resident size, to which the emulator's own memory adds (the tool runs under $DAZORID32_EMULATOR)"
    elif /usr/bin/time -f %M true >/dev/null 2>&1; then
        rss_cmd=(/usr/bin/time -o rss -f %M)
    fi
    "${rss_cmd[@]}" "$PROGRAM" md5 -j 1 huge >out 2>err || fail "md5 of 4 GiB failed: $(cat err)"
    md5sum huge >huge.md5
    expect_same out huge.md5
    if [ ${#rss_cmd[@]} -gt 0 ]; then
        local rss
        rss=$(tail -1 rss)
        [ "$rss" -le $((16 * 1024)) ] || fail "md5 of 4 GiB held $rss KiB, at most 16 MiB expected"
    fi
    # A list of 1.1 GB, nearly all comments, then the one entry.
    { yes '# a comment line that says nothing' | head -c 1100000000; echo; cat huge.md5; } |
        "${rss_cmd[@]}" "$PROGRAM" md5 --check >out 2>err
    [ $? -eq 0 ] || fail "md5 --check of a list of 1.1 GB failed: $(cat err)"
    expect_contains out "huge: OK"
    if [ ${#rss_cmd[@]} -gt 0 ]; then
        rss=$(tail -1 rss)
        [ "$rss" -le $((16 * 1024)) ] || fail "md5 --check of 1.1 GB held $rss KiB, at most 16 MiB expected"
    fi
}

# The lengths on either side of 2^31 and 2^32, where a 32-bit off_t, long or
# size_t (i386, armhf) would go negative or wrap: sparse files, each with
# its own last bytes, digested on two threads in one run and beside md5sum.
case_large_md5_sizes_around_2_31_and_2_32() {
    not_sanitized "digests 12 GiB, which takes minutes with a sanitizer"
    posix_only "digests 12 GiB, which takes minutes under Wine"
    command -v md5sum >/dev/null || skip "compares with md5sum"
    local size names=()
    for size in $(((1 << 31) - 1)) $(((1 << 31) + 1)) $(((1 << 32) - 1)) $(((1 << 32) + 1)); do
        truncate -s "$size" "s$size" || skip "no sparse files here"
        printf '%s' "$size" | tail -c 4 | dd of="s$size" bs=1 seek=$((size - 4)) conv=notrunc status=none
        names+=("s$size")
    done
    "$PROGRAM" md5 -j 2 "${names[@]}" >out 2>err || fail "md5 of the four sizes failed: $(cat err)"
    md5sum "${names[@]}" >expected.md5
    expect_same out expected.md5
    "$PROGRAM" md5 --check --status expected.md5 2>err || fail "md5 --check of the four sizes failed: $(cat err)"
}
