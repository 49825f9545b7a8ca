# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).

case_misuse_names() {
    # A command line that makes no sense names the word at fault as it was
    # typed, in the tool's words: three lines, the message, the usage line of
    # the command it reached and the pointer to its --help, exit 2 at once,
    # nothing on standard output and nothing made. Each row is read as the
    # shell reads words, so that '' is an empty operand; every run has a
    # time limit, so that a command line the parser loops on fails.
    make_key_file k
    run 0 encrypt -k k message -o ct
    local commands="commands: genkey, encrypt, decrypt, md5, rsa, demo"
    local rsa_commands="commands: keygen, encrypt, decrypt"
    local -a cases=(
        "|a command is needed ($commands)"
        "frobnicate|unknown command 'frobnicate' ($commands)"
        "''|unknown command '' ($commands)"
        "rsa|a command is needed ($rsa_commands)"
        "rsa frob|unknown command 'frob' ($rsa_commands)"
        "help nosuch|unknown command 'nosuch' ($commands)"
        "help rsa frob|unknown command 'frob' ($rsa_commands)"
        "-V|unknown option '-V'"
        "--bogus|unknown option '--bogus'"
        "md5 -weird|unknown option '-weird'"
        "md5 -cx|unknown option '-cx'"
        "genkey --outptu x|unknown option '--outptu'"
        "encrypt --bogus=1 --key-text k message|unknown option '--bogus'"
        "rsa encrypt -k key.rsa --nope 12|unknown option '--nope'"
        "md5 --s message|option '--s' is ambiguous; possibilities: '--status' '--strict'"
        "encrypt --key k message|option '--key' is ambiguous; possibilities: '--key-file' '--key-text'"
        "md5 --tag=x message|option '--tag' takes no value"
        "encrypt --key-file|option '--key-file' needs a value"
        "md5 -j|option '-j' needs a value"
        "md5 message --jobs|option '--jobs' needs a value"
        "decrypt -k k -zj|unknown option '-zj'"
        "encrypt message|one of --key-file and --key-text is needed"
        "decrypt message|one of --key-file and --key-text is needed"
        "encrypt -a message|one of --key-file and --key-text is needed"
        "encrypt -k k --key-text t message|options '-k' and '--key-text' exclude each other"
        "encrypt --key-f k --key-t t message|options '--key-f' and '--key-t' exclude each other"
        "genkey -k x -o y|options '-o' and '-k' exclude each other"
        "rsa encrypt 12|option '-k' (--key-file) is needed"
        "encrypt -k k a b|extra operand 'b'"
        "genkey extra|extra operand 'extra'"
        "demo extra|extra operand 'extra'"
        "encrypt x '' -a|extra operand ''"
        "decrypt x '' -a|extra operand ''"
        "encrypt '' '' --quiet|extra operand ''"
        "decrypt -k k ct ''|extra operand ''"
        "genkey ''|extra operand ''"
        "rsa encrypt -k k 12 ''|extra operand ''"
        "genkey -o ''|the output name is empty (-o needs the name of a file)"
        "genkey --output ''|the output name is empty (-o needs the name of a file)"
        "rsa keygen -o ''|the output name is empty (-o needs the name of a file)"
        "rsa keygen --output ''|the output name is empty (-o needs the name of a file)"
        "encrypt -k k message -o ''|the output name is empty (-o needs the name of a file, or - for standard output)"
        "encrypt --key-file '' message|the key file name is empty (--key-file needs the name of a file)"
        "encrypt --key-file= message|the key file name is empty (--key-file needs the name of a file)"
        "genkey -k ''|the key file name is empty (--key-file needs the name of a file)"
        "decrypt --key-text '' ct|the key text name is empty (--key-text needs a file name, or -)"
        "rsa encrypt -k '' 12|the key file name is empty (-k needs the name of a file)"
        "md5 -j 3 -j 0 message|the number of jobs is a whole number from 1 up, not 0"
    )
    local entry args want status usage
    for entry in "${cases[@]}"; do
        args=${entry%%|*}
        want=${entry#*|}
        eval "set -- $args"
        timeout 30 "$PROGRAM" "$@" >out 2>err
        status=$?
        if [ "$status" -eq 124 ]; then fail "'dazorid $args' did not end within 30 s"; continue; fi
        [ "$status" -eq 2 ] || fail "'dazorid $args' exited with $status, not 2: $(head -c 500 err)"
        [ "$(head -n 1 err | tr -d '\r')" = "dazorid: $want" ] ||
            fail "'dazorid $args' said '$(head -n 1 err)', not 'dazorid: $want'"
        if [ "$(wc -l <err)" -ne 3 ]; then fail "misuse of 'dazorid $args' printed $(wc -l <err) lines, not 3"; fi
        usage=$(sed -n 2p err)
        [[ $usage == "Usage: dazorid"* ]] || fail "'dazorid $args' printed no usage line: $usage"
        [[ $(sed -n 3p err) == "Run 'dazorid"*"--help' for more."* ]] ||
            fail "'dazorid $args' does not point to --help: $(sed -n 3p err)"
        # The parser library's own words.
        if grep -qiE 'required|not expected|excludes|at most|subcommand' <(head -n 1 err); then
            fail "'dazorid $args' speaks in the parser's words: $(head -n 1 err)"
        fi
        expect_empty out "stdout of 'dazorid $args'"
        for made in x y other.txt; do expect_missing "$made"; done
    done
    expect_no_leftovers
}

case_option_prefixes() {
    # A long option may be written as any prefix that no other option of its
    # command shares, as with getopt_long; of an option given twice the last
    # value counts; "help COMMAND" is "COMMAND --help". Each row runs as the
    # same command in full spelling would: the same output, messages and
    # status.
    printf 'abc' >abc
    printf '900150983cd24fb0d6963f7d28e17f72  abc\n%s  gone\n' \
        900150983cd24fb0d6963f7d28e17f72 >abc.md5
    local -a cases=(
        "md5 --chec --stat abc.md5|md5 --check --status abc.md5"
        "md5 --chec --ign --qui --str abc.md5|md5 --check --ignore-missing --quiet --strict abc.md5"
        "md5 --c --w abc.md5|md5 --check --warn abc.md5"
        "md5 --ta abc|md5 --tag abc"
        "md5 --bin abc|md5 --binary abc"
        "md5 --te --z abc|md5 --text --zero abc"
        "md5 --j=2 abc|md5 --jobs 2 abc"
        "md5 -j 3 -j 1 abc|md5 -j 1 abc"
        "md5 -j 0 --jobs=2 abc|md5 --jobs 2 abc"
        "encrypt --key-t $KEY_A --ba abc|encrypt --key-text $KEY_A --base64 abc"
        "encrypt --key-t $KEY_B --key-t $KEY_A abc|encrypt --key-text $KEY_A abc"
        "decrypt --key-t $KEY_A --ba --j 2 -|decrypt --key-text $KEY_A --base64 --jobs 2 -"
        "--vers|--version"
        "--h|--help"
        "md5 --he|md5 --help"
        "help|--help"
        "help md5|md5 --help"
        "help rsa keygen|rsa keygen --help"
        "help rsa|rsa --help"
    )
    "$PROGRAM" encrypt --key-text "$KEY_A" --base64 abc >abc.b64 ||
        fail "encrypt --key-text --base64 failed"
    local entry short full status
    for entry in "${cases[@]}"; do
        short=${entry%%|*}
        full=${entry#*|}
        # shellcheck disable=SC2086
        "$PROGRAM" $full >full.out 2>full.err <abc.b64
        status=$?
        # shellcheck disable=SC2086
        run "$status" $short <abc.b64
        expect_same out full.out
        expect_same err full.err
    done
    # The statuses above are those of the full spellings, which work.
    run 0 md5 --chec --ign abc.md5
    run 0 help md5
    expect_contains out "Usage: dazorid md5"
}

case_option_spellings() {
    # One spelling per option in every command: -o, --output for every file
    # written, -k, --key-file for every key file read or made, -a, --base64.
    # The older --out and rsa's --key are prefixes of the long names and so
    # still work, but no help text offers them (nor does the completion,
    # which reads the help).
    make_key_file keys
    make_rsa_keys r.rsa r.pub
    run 0 encrypt -k keys message -o message.enc
    local -a writers=("genkey" "rsa keygen" "encrypt -k keys message" "decrypt -k keys message.enc")
    local command spelling
    for command in "${writers[@]}"; do
        for spelling in -o --output --out --outp; do
            rm -f written
            # shellcheck disable=SC2086
            run 0 $command "$spelling" written
            [ -s written ] || fail "'dazorid $command $spelling written' wrote no file"
        done
        rm -f written
        # shellcheck disable=SC2086
        run 0 $command --output=written
        [ -s written ] || fail "'dazorid $command --output=written' wrote no file"
    done
    local -a readers=("encrypt|keys|message" "decrypt|keys|message.enc" "rsa encrypt|r.pub|12"
                      "rsa decrypt|r.rsa|12")
    local entry key operand
    for entry in "${readers[@]}"; do
        command=${entry%%|*} key=${entry#*|}
        operand=${key#*|} key=${key%|*}
        for spelling in -k --key-file --key-f; do
            # shellcheck disable=SC2086
            run 0 $command "$spelling" "$key" "$operand"
            cp out "by$spelling"
        done
        expect_same by-k by--key-file
        expect_same by-k by--key-f
    done
    run 0 rsa encrypt --key r.pub 12
    run 0 rsa encrypt -k r.pub 12
    cp out by-k
    run 0 rsa encrypt --key r.pub 12
    expect_same out by-k
    # The help of each command names each option once, by -X,--LONG.
    for command in genkey encrypt decrypt "rsa keygen" "rsa encrypt" "rsa decrypt"; do
        # shellcheck disable=SC2086
        run 0 $command --help
        case $command in
        genkey | encrypt | decrypt | "rsa keygen") expect_contains out "-o,--output " ;;
        esac
        case $command in
        "rsa keygen") ;;
        *) expect_contains out "-k,--key-file " ;;
        esac
        if grep -qE -- '--out([^p]|$)|--key([^-]|$)' out; then
            fail "'dazorid $command --help' offers a second spelling: $(grep -E -- '--out([^p]|$)|--key([^-]|$)' out)"
        fi
    done
    for command in encrypt decrypt; do
        run 0 "$command" --help
        expect_contains out "-a,--base64"
    done
    # --version in the usual form: program, package, version.
    run 0 --version
    if [ -n "${DAZORID_EXPECTED_VERSION:-}" ]; then
        [ "$(tr -d '\r' <out)" = "dazorid (dazorid32) $DAZORID_EXPECTED_VERSION" ] ||
            fail "--version printed '$(cat out)'"
    else
        grep -qxE 'dazorid \(dazorid32\) [0-9]+\.[0-9]+\.[0-9]+\r?' out ||
            fail "--version printed '$(cat out)'"
    fi
}

case_message_names() {
    # An empty name is shown as '' and standard input by its name, quoted as
    # the usual checksum tools quote it, never as a bare colon or a dash;
    # md5 names an input to digest as md5sum does, by the operand.
    run 1 md5 ''
    expect_contains err "dazorid: '': "
    run 1 encrypt --key-text "$KEY_A" '' -o x.enc
    expect_contains err "dazorid: '': "
    expect_missing x.enc
    if posix_part "a closed standard input (Wine hands the program a file of its own there)"; then
        "$PROGRAM" md5 - <&- >out 2>err
        expect_contains err "dazorid: -: Bad file descriptor"
        "$PROGRAM" encrypt --key-text "$KEY_A" <&- >out 2>err
        expect_contains err "dazorid: 'standard input': "
        if grep -q '^dazorid: -:' err; then fail "standard input shown as '-'"; fi
    fi
}

# complete WORDS...: what the bash completion offers for the last word, one
# offer a line in ./out.
complete_words() {
    COMP_WORDS=("$PROGRAM" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _dazorid
    printf '%s\n' "${COMPREPLY[@]}" >out
}

case_completion() {
    # The completion as bash loads it, without bash-completion: a helper of
    # that package it called would be missing here.
    local script=$DATA/../../tools/completion/dazorid.bash
    # shellcheck source=/dev/null
    source "$script" || fail "bash cannot load $script"
    complete -p dazorid >/dev/null 2>&1 || fail "$script registers no completion for dazorid"
    touch notes.txt notebook.md
    local -a cases=(
        "enc|encrypt"
        "rsa k|keygen"
        "encrypt --key-f|--key-file"
        "decrypt -k notes|notes.txt"
        "encrypt --key-file = noteb|notebook.md"
        "md5 --st|--status --strict"
        "genkey --out|--output"
        "genkey -|-h --help -o --output -k --key-file"
        "rsa encrypt --k|--key-file"
        "he|help"
        "help rsa k|keygen"
        "help md|md5"
        "help md5 note|"
        "encrypt -k keys note|notebook.md notes.txt"
        "rsa encrypt note|"
        "|genkey encrypt decrypt md5 rsa demo help"
    )
    local entry words want got
    for entry in "${cases[@]}"; do
        words=${entry%%|*}
        want=${entry#*|}
        if [ -z "$words" ]; then
            complete_words ""
        else
            # shellcheck disable=SC2086
            complete_words $words
        fi
        got=$(sort out | tr '\n' ' ' | sed 's/ *$//')
        want=$(tr ' ' '\n' <<<"$want" | sort | tr '\n' ' ' | sed 's/ *$//')
        [ "$got" = "$want" ] || fail "completing 'dazorid $words' offered '$got', not '$want'"
    done
}

case_misuse() {
    # The words of each misuse are in case_misuse_names.
    local args
    # --help succeeds and prints to stdout (--version: case_option_spellings).
    for args in "" genkey encrypt decrypt md5 rsa "rsa keygen" "rsa encrypt" "rsa decrypt" demo; do
        # shellcheck disable=SC2086
        run 0 $args --help
        expect_contains out "Usage: dazorid"
    done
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
