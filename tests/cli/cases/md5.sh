# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).
#
# md5 in pieces and on several threads: every option set beside md5sum, -j N
# beside -j 1, inputs that change or never end, progress on a terminal. A
# case named large_* needs gigabytes (sparse files or pipes) and carries the
# CTest label "large"; the legs that run under a sanitizer or valgrind and
# the 64-bit emulated targets (arm64, s390x) leave the label out.

# Names that md5sum escapes (backslash, line feed, carriage return) or that
# need care (blanks, a leading '*' or blank, a dash), and a file of each size
# around a block and around the 16 KiB a lane reads at a time, for the
# listings below.
make_md5_names() {
    MD5_NAMES=(abc 'two words' ' lead' -dash)
    if posix_part "names with a star, backslash, line feed or carriage return, which Windows names cannot hold"; then
        MD5_NAMES+=('*star' 'a\b' "$(printf 'n\nl')" "$(printf 'c\rr')" "$(printf 'all\\\n\r')")
    fi
    local name i=0
    for name in "${MD5_NAMES[@]}"; do
        seeded_bytes $((i * 29)) "$((11200 + i))" >"./$name"
        i=$((i + 1))
    done
    printf 'abc' >abc
    for n in 0 55 56 63 64 65 119 120 4096 16383 16384 16385 65536 1000000; do
        seeded_bytes "$n" "$((10700 + n))" >"size$n"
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

# Files of the kernel whose size is not what they hold: /proc's say 0 bytes,
# /sys's a page. Read to their end all the same, beside md5sum, on the lanes
# and with a file of the size they claim beside them.
case_md5_files_that_misstate_their_size() {
    posix_only "reads Linux's /proc and /sys"
    need_md5sum
    local -a files=()
    local file
    for file in /proc/version /sys/devices/system/cpu/online; do
        if [ -r "$file" ]; then files+=("$file"); fi
    done
    [ "${#files[@]}" -gt 0 ] || skip "no readable file of /proc or /sys here"
    seeded_bytes 4096 10650 >page
    : >stdin
    MD5_JOBS="1 4" same_as_md5sum -- page "${files[@]}" page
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
        md5_with_jobs "$jobs" "$@" >many.out 2>many.err </dev/null
        got=$?
        same_run "md5 -j $jobs $* beside -j 1" "$got" "$want" many.out one.out many.err one.err
    done
}

# Results come in the order of the arguments, however long each file takes:
# the large ones first, so that the small ones behind them finish early and
# must wait for their turn. Errors keep their place too.
case_md5_jobs_order() {
    need_md5sum
    seeded_bytes $((12 << 20)) 113 >large1
    seeded_bytes $((8 << 20)) 114 >large2
    local -a files=(large1 large2)
    local i
    for ((i = 0; i < 150; i++)); do
        seeded_bytes $((i * 37)) "$((11500 + i))" >"small$i"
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
    expect_contains err "long.md5: 2: improperly formatted MD5 checksum line"
    expect_contains out "abc: OK"
    if grep -q "long.md5': 1: improperly" err; then fail "a line of 64 KiB was refused"; fi
    # The same through a pipe, with its last line unterminated.
    head -c -1 long.md5 | "$PROGRAM" md5 --check --warn >out 2>err
    expect_contains err "'standard input': 2: improperly formatted MD5 checksum line"
    expect_contains out "abc: OK"
}

# Every thread keeps a file open on each of its lanes. Under a low limit on
# open files md5 keeps fewer open at once, on fewer threads if it must, and
# no input fails with "Too many open files", listed or checked.
case_md5_open_files_limit() {
    posix_only "sets the limit on open files with the shell's ulimit"
    need_md5sum
    local -a files=()
    local i
    for ((i = 0; i < 300; i++)); do
        printf 'file %d\n' "$i" >"f$i"
        files+=("f$i")
    done
    md5sum "${files[@]}" >want.out
    local limit jobs
    for limit in 24 64; do
        for jobs in 1 4 64; do
            (ulimit -n "$limit" && exec "$PROGRAM" md5 -j "$jobs" "${files[@]}") >out 2>err
            same_run "md5 -j $jobs of 300 files within $limit descriptors" $? 0 out want.out err /dev/null
            (ulimit -n "$limit" && exec "$PROGRAM" md5 -j "$jobs" -c --quiet want.out) >out 2>err
            same_run "md5 -j $jobs -c of 300 files within $limit descriptors" $? 0 out /dev/null err /dev/null
        done
    done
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

# Names in messages, quoted as md5sum quotes them (only where the shell
# would need it, in its own form), and md5sum's words for every message of a
# listing and a check: one table of cases, each beside md5sum with -j 1 and
# the default number of jobs.
case_md5_messages_like_md5sum() {
    need_md5sum
    printf 'abc' >abc
    local abc=900150983cd24fb0d6963f7d28e17f72
    # Names of files that do not exist: bare, single quotes, $'...' escapes,
    # double quotes around a single quote, an empty name.
    # shellcheck disable=SC2016 # names with a dollar sign, not expansions
    local -a names=(
        plain -dash 'no such' ' f' 'a:b' "it's" "it's here" '' '#x' 'x#' '~t' 'a~' '{' 'a{}'
        'a=b' '$x' '?' '!' '*' 'a\b' "$(printf 'miss\ning')" "$(printf 'tab\there')"
        "$(printf 'cr\r')" "$(printf '\001x')" "$(printf 'del\177')" $'it\'s\nx'
        "$(printf 'bad\377byte')" "$(printf 'end\303')" é 'é s' "it's#" "a'b\\c"
        "$(printf 'zero\342\200\213width')" "$(printf 'a\205b')"
    )
    if on_windows; then
        echo "SKIPPED part of $CASE: names with a colon, backslash, star, question mark or control character, which Windows names cannot hold"
        # shellcheck disable=SC2016
        names=(plain -dash 'no such' ' f' "it's" '' '#x' 'x#' '~t' '{' 'a=b' '$x' '!' é)
    fi
    if ! shows_utf8; then
        echo "SKIPPED part of $CASE: names beyond ASCII, which the tool's C library has no UTF-8 locale here to show"
        local -a ascii=() name
        for name in "${names[@]}"; do
            LC_ALL=C grep -q '[^ -~]' <<<"$name" || ascii+=("$name")
        done
        names=("${ascii[@]}")
    fi
    : >stdin
    same_as_md5sum -- abc "${names[@]}"
    # The same names in lists, as lists and as the files they name.
    local name i=0 list
    for name in "${names[@]}"; do
        [ -n "$name" ] || continue
        i=$((i + 1))
        list=list$i
        # A list naming a missing file, then a line that is no checksum line.
        printf '%s  %s\nnot a line\n' "$abc" "$name" | sed 's/\\/\\\\/g' >"$list"
        if [[ $name == *$'\n'* || $name == *"\\"* ]]; then
            { printf '\\%s  ' "$abc"; printf '%s' "$name" | sed -e 's/\\/\\\\/g' | sed -e ':a;N;$!ba;s/\n/\\n/g'; printf '\nnot a line\n'; } >"$list"
        fi
        same_as_md5sum -c "$list"
        same_as_md5sum -c --warn "$list"
        same_as_md5sum -c --ignore-missing "$list"
        # Lists by these names: missing, empty, without a checksum line,
        # with nothing verified.
        same_as_md5sum -c -- "$name"
        : >"$name" 2>/dev/null || continue
        same_as_md5sum -c -- "$name"
        printf 'junk\n' >"$name"
        same_as_md5sum -c --warn -- "$name"
        printf '%s  gone\n' "$abc" >"$name"
        same_as_md5sum -c --ignore-missing -- "$name"
        rm -f -- "$name"
    done
    # Standard input as a list: 'standard input', quoted.
    printf 'junk\n' >stdin
    same_as_md5sum -c --warn
    same_as_md5sum -c --warn -
    printf '%s  gone\n' "$abc" >stdin
    same_as_md5sum -c --ignore-missing -
    # Every summary at once, each in its singular and plural.
    printf 'x' >a
    local x=9dd4e461268c8034f5c8564e155c67a6 zero=00000000000000000000000000000000
    printf '%s  a\n%s  abc\n%s  gone\nbad\n' "$zero" "$abc" "$abc" >one.md5
    printf '%s  a\n%s  a\n%s  gone\n%s  gone2\nbad\nbad\n%s  abc\n' "$zero" "$zero" "$abc" "$abc" "$abc" >two.md5
    : >stdin
    local flags
    for flags in "" --warn --quiet --status --strict --ignore-missing; do
        # shellcheck disable=SC2086
        same_as_md5sum -c $flags one.md5 two.md5
    done
    # Lists that cannot be read: a directory is a read error.
    mkdir -p adir
    same_as_md5sum -c adir one.md5
    same_as_md5sum adir abc
    # Standard input that cannot be read: named "-" as an input to digest,
    # 'standard input' as a list.
    if posix_part "a directory as standard input"; then
        local how
        for how in "" "-" "-c" "-c -"; do
            # shellcheck disable=SC2086
            md5sum $how <adir >theirs.out 2>theirs.err
            local theirs=$?
            # shellcheck disable=SC2086
            "$PROGRAM" md5 $how <adir >out 2>err
            [ $? -eq "$theirs" ] || fail "md5 $how <adir: exit status differs from md5sum's $theirs"
            sed 's/^md5sum: /dazorid: /' theirs.err >theirs.said
            expect_same err theirs.said
            expect_same out theirs.out
        done
    fi
    # --version names the program and its version, for scripts that ask.
    run 0 md5 --version
    grep -qxE 'dazorid \(dazorid32\) [0-9]+\.[0-9]+\.[0-9]+\r?' out ||
        fail "md5 --version printed '$(cat out)'"
    [ "$(cat out)" = "$("$PROGRAM" --version)" ] || fail "md5 --version and --version differ"
    [ "$x" = "$(md5sum <a | cut -c1-32)" ] || fail "the digest of 'x' in this case is wrong"
}

# Standard output goes out in whole lines (NUL-ended records with -z), in
# writes of at most PIPE_BUF bytes, which a pipe keeps whole: runs in
# parallel into one pipe never cut each other's lines. Every write(2) to
# standard output is seen with strace, so that a cut shows whatever the
# timing; runs in parallel are checked line by line against md5sum.
case_md5_whole_lines() {
    posix_only "traces the program's writes with strace and runs it in parallel through xargs"
    command -v md5sum >/dev/null || skip "compares with md5sum"
    mkdir t
    local i
    # Lines of 36 to 38 bytes, which 4096-byte pieces would cut.
    for ((i = 0; i < 600; i++)); do printf '%s' "$i" >"t/$i"; done
    find t t t -type f >names
    local form
    for form in "" -z --tag; do
        # shellcheck disable=SC2086
        xargs -n500 -P2 "$PROGRAM" md5 $form <names | tr '\0' '\n' | sort >ours
        # shellcheck disable=SC2086
        xargs -n500 md5sum $form <names | tr '\0' '\n' | sort >theirs
        cmp -s ours theirs || fail "xargs -P2 md5 $form cut lines: $(diff ours theirs | head -4)"
    done
    if ! command -v strace >/dev/null || ! strace -qq -e trace=write true 2>/dev/null; then
        echo "SKIPPED part of $CASE: strace cannot trace here, so the size of each write goes unchecked"
        return 0
    fi
    local most jobs end
    most=$(getconf PIPE_BUF /) || most=4096
    md5sum t/* >t.md5
    for jobs in 1 4; do
        for form in "" -z --tag -c; do
            end='\x0a'
            [ "$form" = -z ] && end='\x00'
            local -a args=(t/*)
            [ "$form" = -c ] && args=(t.md5)
            rm -f trace.*
            # shellcheck disable=SC2086
            strace -ff -qq -e trace=write -e signal=none -xx -s 100000 -o trace \
                "$PROGRAM" md5 -j "$jobs" $form "${args[@]}" 2>err | cat >out
            # One line per write: SIZE WRITTEN BYTES-IN-HEX.
            sed -nE 's/^write\(1, "((\\x[0-9a-f]{2})*)"(\.\.\.)?, ([0-9]+)\) += (-?[0-9]+).*/\4 \5 \1\3/p' \
                trace.* >writes
            [ "$(cat trace.* | grep -c '^write(1,')" -eq "$(wc -l <writes)" ] ||
                fail "md5 -j $jobs $form: writes strace shows in a form not understood here"
            local bad
            bad=$(END_BYTE=$end awk -v most="$most" '
                $1 != $2 || $1 > most || substr($3, length($3) - 3) != ENVIRON["END_BYTE"] {
                    print; exit
                }' writes)
            [ -z "$bad" ] ||
                fail "md5 -j $jobs $form wrote $(cut -c1-120 <<<"$bad") (size, written, bytes): not whole lines of at most $most bytes"
            [ "$(awk '{ n += $2 } END { print n + 0 }' writes)" -eq "$(stat -c %s out)" ] ||
                fail "md5 -j $jobs $form: the writes seen do not add up to the output"
            [ "$(wc -l <writes)" -gt 1 ] || fail "md5 -j $jobs $form wrote its $(stat -c %s out) bytes at once"
            if [ "$form" = -c ]; then
                [ "$(grep -c ': OK$' out)" -eq 600 ] || fail "md5 -j $jobs -c: $(head -3 out)"
            else
                # shellcheck disable=SC2086
                md5sum $form t/* >theirs
                expect_same out theirs
            fi
        done
    done
}

# depth_first: the NUL-ended names that find prints on standard input, in
# the order of md5 -r: depth first, the entries of each directory in byte
# order (a directory's files before a name that sorts after it in a longer
# path, as t/a/x before t/a-b).
depth_first() { tr '/' '\001' | LC_ALL=C sort -z | tr '\001' '/'; }

# md5 -r: every regular file under each directory, named as find names
# them, beside md5sum over what find -H ARG -type f finds, in that order.
case_md5_recursive() {
    command -v md5sum >/dev/null || skip "compares with md5sum"
    printf 'abc' >abc
    mkdir -p t/a/y t/a-b t/e t/b
    printf 1 >t/a/x
    printf 2 >t/a/y/z
    printf 3 >t/a-b/f
    printf 4 >t/B
    printf 5 >t/b/c
    printf 6 >'t/two words'
    printf 7 >'t/ lead'
    printf 8 >t/.hidden
    printf 9 >t/é
    : >t/empty
    head -c 100000 /dev/zero >t/a/big
    if posix_part "names with a line feed or a backslash, symbolic links and FIFOs, which the tree on Windows leaves out"; then
        printf 10 >"$(printf 't/n\nl')"
        printf 11 >'t/back\slash'
        ln -s ../abc t/link-file
        ln -s a t/link-dir
        ln -s nowhere t/dangling
        mkfifo t/fifo
        ln -s t linked
    fi
    local -a argument_sets=("t" "./t" "t/" "t/a t/a-b" "abc t t/a/x")
    [ -L linked ] && argument_sets+=("linked" "linked/")
    local arguments options jobs a
    for arguments in "${argument_sets[@]}"; do
        # shellcheck disable=SC2086
        for a in $arguments; do find -H "$a" -type f -print0 | depth_first; done >names
        for options in "" --tag -z -b "-z --tag"; do
            # shellcheck disable=SC2086
            xargs -0 -r md5sum $options <names >theirs.out 2>theirs.err ||
                fail "md5sum over find $arguments failed: $(cat theirs.err)"
            for jobs in 1 4 default; do
                # shellcheck disable=SC2086
                md5_with_jobs "$jobs" -r $options $arguments >out 2>err ||
                    fail "md5 -j $jobs -r $options $arguments failed: $(head -c 500 err)"
                cmp -s out theirs.out ||
                    fail "md5 -j $jobs -r $options $arguments: $(diff out theirs.out | head -6 | od -c | head -4)"
                expect_empty err "stderr of md5 -j $jobs -r $options $arguments"
            done
        done
    done
    # --recursive as well; a name that does not exist fails as in md5sum,
    # and the others are still listed.
    : >stdin
    run 1 md5 --recursive t/a missing t/a-b
    md5sum t/a/big t/a/x t/a/y/z missing t/a-b/f >theirs.out 2>theirs.err
    sed 's/^md5sum: /dazorid: /' theirs.err >theirs.said
    expect_same out theirs.out
    expect_same err theirs.said
    # Without -r a directory stays a directory, and -c takes no -r.
    MD5_JOBS=1 same_as_md5sum t abc
    run 2 md5 -c -r abc
    expect_contains err "the --recursive option is not supported when verifying checksums"
    expect_empty out "stdout of md5 -c -r"

    # A directory or a file that cannot be read is reported as md5sum
    # reports a file it cannot read, counted (exit 1), and the walk goes on.
    mkdir -p u/locked u/open
    printf 1 >u/locked/hidden
    printf 2 >u/open/f
    printf 3 >u/secret
    printf 4 >u/z
    chmod 000 u/locked u/secret
    local -a as=()
    if [ "$(id -u)" -eq 0 ]; then
        if command -v setpriv >/dev/null && open_work_to_nobody && as_nobody "$PROGRAM" --version >/dev/null 2>&1; then
            as=(as_nobody)
        else
            as=(none)
        fi
    fi
    if on_windows || [ "${as[0]:-}" = none ]; then
        echo "SKIPPED part of $CASE: unreadable files need POSIX modes and a user they apply to"
    else
        "${as[@]}" "$PROGRAM" md5 -r u >out 2>err
        local status=$?
        [ "$status" -eq 1 ] || fail "md5 -r over unreadable entries exited $status"
        printf 'dazorid: u/locked: Permission denied\ndazorid: u/secret: Permission denied\n' >want.err
        expect_same err want.err
        md5sum u/open/f u/z >theirs.out
        expect_same out theirs.out
        "${as[@]}" md5sum u/secret 2>&1 | sed 's/^md5sum: /dazorid: /' >theirs.said
        grep -qxF -f theirs.said err || fail "md5sum says $(cat theirs.said), md5 -r $(cat err)"
    fi
    chmod 755 u/locked
    chmod 644 u/secret

    # --progress knows the total as the walk finds it.
    if posix_part "needs a pseudo-terminal from script(1)" && command -v script >/dev/null; then
        script -qec "'$PROGRAM' md5 -r --progress t >result.txt" session.txt >/dev/null </dev/null
        tr '\r' '\n' <session.txt >lines.txt
        grep -qE '^[0-9.]+ [KMG]?i?B of [0-9.]+ [KMG]?i?B \([0-9]+%\)' lines.txt ||
            fail "md5 -r --progress on a terminal showed $(od -c session.txt | head -6)"
        "$PROGRAM" md5 -r t >expected.txt
        expect_same result.txt expected.txt
    fi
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
    for n in 55 56 63 64 65 119 120 1000000; do seeded_bytes "$n" "$((10400 + n))" >"r$n"; done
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
    expect_contains err "no properly formatted checksum lines found"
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

# same_run WHAT STATUS WANT_STATUS OUT WANT_OUT ERR WANT_ERR: one run's exit
# status, standard output and standard error against what they should be.
same_run() {
    [ "$2" -eq "$3" ] || fail "$1: exit $2, expected $3; $(head -c 500 "$6")"
    cmp -s "$4" "$5" || fail "$1: printed $(diff "$4" "$5" | head -6 | od -c | head -4)"
    cmp -s "$6" "$7" || fail "$1: said $(diff "$6" "$7" | head -6)"
}

# md5_with_jobs JOBS ARGS...: "dazorid md5 -j JOBS ARGS", or without -j
# when JOBS is "default".
md5_with_jobs() {
    local jobs=$1
    shift
    if [ "$jobs" = default ]; then
        "$PROGRAM" md5 "$@"
    else
        "$PROGRAM" md5 -j "$jobs" "$@"
    fi
}

# same_as_md5sum ARGS...: "md5 ARGS" and "md5sum ARGS", both reading ./stdin:
# the same exit status, the same bytes on standard output and on standard
# error, there with dazorid in place of md5sum. md5 runs with -j 1 and with
# the default number of jobs, or with -j MD5_JOBS when that is set;
# LIST_FORMAT, when set, names the list in messages.
same_as_md5sum() {
    md5sum "$@" <stdin >theirs.out 2>theirs.err
    local theirs=$? ours jobs what
    sed 's/^md5sum: /dazorid: /' theirs.err >theirs.said
    for jobs in ${MD5_JOBS:-1 default}; do
        md5_with_jobs "$jobs" "$@" <stdin >ours.out 2>ours.err
        ours=$?
        what="md5 -j $jobs $(printf '%q ' "$@")${LIST_FORMAT:+(list printf '$LIST_FORMAT')} beside md5sum"
        same_run "$what" "$ours" "$theirs" ours.out theirs.out ours.err theirs.said
    done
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
        # A name that Windows cannot hold (a backslash, star or question
        # mark, a control character, shown as $'...' where md5sum reports it
        # missing) fails there for that reason instead, or names another
        # file (a\b is b in the folder a).
        if on_windows && { grep -qE 'a\\\\b|n\\nl|c\\rr' list ||
            md5sum --check list 2>&1 >/dev/null </dev/null | grep -q "[*?\\]\|\$'"; }; then
            echo "SKIPPED part of $CASE: the list $(od -c list | head -2 | tr -s ' ') names a file that Windows names cannot hold"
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
    local listed=$((${#names[@]} - 1))
    printf 'abc' >stdin
    same_as_md5sum "${names[@]}"
    same_as_md5sum --tag "${names[@]}"
    local form
    for form in "" --tag; do
        # shellcheck disable=SC2086
        "$PROGRAM" md5 $form "${names[@]:0:listed}" >ours.md5 </dev/null
        # shellcheck disable=SC2086
        md5sum $form "${names[@]:0:listed}" >theirs.md5
        md5sum --check --strict ours.md5 >/dev/null 2>&1 || fail "md5sum rejects md5 $form's list"
        run 0 md5 --check --strict theirs.md5
        if [ "$(grep -c ': OK$' out)" -ne "$listed" ]; then fail "md5 --check of md5sum $form: $(cat out)"; fi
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
    # A list that cannot be read is a read error, as the usual tools say.
    run 1 md5 --check <&-
    expect_contains err "dazorid: 'standard input': read error"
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
