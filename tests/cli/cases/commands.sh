# SPDX-License-Identifier: Apache-2.0
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).

case_misuse_names() {
    # A command line that makes no sense names the word at fault as it was
    # typed: three lines, the message, the usage line and the pointer to
    # --help, and nothing on standard output.
    local -a cases=(
        "encrypt message|one of --key-file and --key-text is needed"
        "decrypt message|one of --key-file and --key-text is needed"
        "encrypt -a message|one of --key-file and --key-text is needed"
        "-V|unknown option -V"
        "md5 -weird|unknown option -weird"
        "md5 -cx|unknown option -cx"
        "genkey --outptu x|unknown option --outptu"
        "encrypt --bogus=1 --key-text k message|unknown option --bogus"
        "rsa encrypt -k key.rsa --nope 12|unknown option --nope"
        "encrypt -k k --key-text t message|--key-file excludes --key-text"
        "frobnicate|unknown command frobnicate"
    )
    local entry args want
    for entry in "${cases[@]}"; do
        args=${entry%%|*}
        want=${entry#*|}
        # shellcheck disable=SC2086
        run 2 $args
        expect_contains err "dazorid: $want"
        expect_empty out "stdout of 'dazorid $args'"
        if grep -q '(commands: )' err; then fail "'dazorid $args' took an option group for commands"; fi
        if [ "$(wc -l <err)" -ne 3 ]; then fail "misuse of 'dazorid $args' printed $(wc -l <err) lines, not 3"; fi
        if [ "$(head -n 1 err | grep -c '^dazorid: ')" -ne 1 ]; then fail "the first line of 'dazorid $args' is no message"; fi
        expect_missing x
    done
}

case_option_spellings() {
    # -o/--output for every output (--out stays where it was), -k for a key
    # file, -a for base64 text.
    run 0 genkey --output g1.key
    expect_size g1.key 33
    run 0 genkey --out g2.key
    expect_size g2.key 33
    run 0 rsa keygen --output r.rsa
    expect_contains r.rsa "d: "
    run 0 rsa keygen --out r2.rsa
    expect_contains r2.rsa "d: "
    run 0 encrypt -k keys -a message -o message.b64
    expect_size keys 24
    if ! grep -qxE '[A-Za-z0-9+/=]+' message.b64; then fail "encrypt -a wrote no base64 text"; fi
    run 0 decrypt -k keys -a message.b64 -o message.dec
    expect_same message message.dec
    # The same ciphertext as with the long spellings.
    run 0 encrypt --key-file keys --base64 message --output message2.b64
    expect_same message.b64 message2.b64
    local command
    for command in genkey encrypt decrypt "rsa keygen"; do
        # shellcheck disable=SC2086
        run 0 $command --help
        expect_contains out "-o,--output"
    done
    for command in encrypt decrypt; do
        run 0 "$command" --help
        expect_contains out "-k,--key-file"
        expect_contains out "-a,--base64"
    done
    run 0 rsa encrypt --help
    expect_contains out "-k,--key"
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
        "genkey --out|--output --out"
        "encrypt -k keys note|notebook.md notes.txt"
        "rsa encrypt note|"
        "|genkey encrypt decrypt md5 rsa demo"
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
