# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).

# digit_padded FILE: the file with the format's digit padding behind it.
digit_padded() {
    local size pad
    size=$(stat -c %s "$1")
    pad=$((8 - size % 8))
    cat "$1"
    printf "%${pad}s" "" | tr ' ' "$pad"
}
# oracle_encrypt FILE: DES-EDE3-CBC of the padded file under key A, zero
# vector, as OpenSSL's own cipher computes it; fails without openssl.
oracle_encrypt() {
    digit_padded "$1" |
        openssl enc -des-ede3-cbc -K "$(key_hex "$KEY_A")" -iv 0000000000000000 -nopad 2>/dev/null
}
# expect_no_pad_digit_under KEY_TEXT CIPHERTEXT: under wrong keys the last
# byte is whatever the cipher makes of it, and a pad digit there decrypts
# "successfully", as the format allows (one plaintext in 32). A case's fixed
# data decides it once; OpenSSL confirms here that the last byte is no pad
# count, so that the case tests the refusal it means.
expect_no_pad_digit_under() {
    need_openssl
    local last
    last=$(tail -c 16 "$2" |
        openssl enc -d -des-ede3-cbc -K "$(key_hex "$1")" -iv 0000000000000000 -nopad |
        tail -c 1 | od -An -tu1 | tr -d ' ')
    [ -n "$last" ] || { fail "openssl could not decrypt the last block of $2"; return; }
    [ "$last" -lt 49 ] || [ "$last" -gt 56 ] ||
        fail "$2 decrypts to the pad digit $((last - 48)) under $1: choose another seed for its plaintext"
}
need_openssl() {
    printf '12345678' | openssl enc -des-ede3-cbc -K "$(key_hex "$KEY_A")" \
        -iv 0000000000000000 -nopad >/dev/null 2>&1 ||
        skip "needs the openssl program with DES-EDE3-CBC as the oracle"
}

case_cipher_streams() {
    # Lengths around the segments the tool works in (1,048,800 bytes) and
    # their multiples: each ciphertext byte for byte what one CBC chain over
    # the whole padded text gives, as text too, and back again on any
    # number of threads, from files and from pipes.
    need_openssl
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    local segment=1048800 n
    seeded_bytes $((3 * segment + 9)) 111 >random
    for n in 0 7 8 $((segment - 8)) $((segment - 1)) $segment $((segment + 1)) $((segment + 8)) \
             $((2 * segment)) $((2 * segment + 5)) $((3 * segment + 9)); do
        head -c "$n" random >plain
        oracle_encrypt plain >oracle.enc
        run 0 encrypt --key-text key.txt plain -o plain.enc
        expect_same plain.enc oracle.enc
        cat plain | "$PROGRAM" encrypt --key-text key.txt >piped.enc 2>err
        expect_same piped.enc oracle.enc
        run 0 encrypt --key-text key.txt --base64 plain -o plain.b64
        base64 -w 76 oracle.enc >oracle.b64
        expect_same plain.b64 oracle.b64
        local jobs
        for jobs in 1 2 3 16; do
            run 0 decrypt --key-text key.txt -j $jobs plain.enc -o plain.dec
            expect_same plain.dec plain
        done
        cat plain.enc | "$PROGRAM" decrypt --key-text key.txt >piped.dec 2>err ||
            fail "decrypt from a pipe of $n bytes failed: $(cat err)"
        expect_same piped.dec plain
        # Text with CR LF, form feeds, vertical tabs and lines of any length.
        tr -d '\n' <plain.b64 | fold -w 61 | sed 's/$/\r/' | sed '3s/^/\f\v /' >messy.b64
        cat messy.b64 | "$PROGRAM" decrypt --key-text key.txt -a -o messy.dec 2>err ||
            fail "decrypt --base64 of $n bytes of messy text failed: $(cat err)"
        expect_same messy.dec plain
    done
    expect_no_leftovers
}

case_cipher_stream_failures() {
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    seeded_bytes 3000000 105 >plain
    run 0 encrypt --key-text key.txt plain -o plain.enc
    expect_no_pad_digit_under "$KEY_B" plain.enc
    # The wrong keys show at the very end: a file output never appears,
    # standard output has had all but the last block.
    run 1 decrypt --key-text "$KEY_B" plain.enc -o wrong.dec
    expect_contains err "does not decrypt under these keys"
    expect_missing wrong.dec
    run 1 decrypt --key-text "$KEY_B" plain.enc
    expect_size out 3000000
    # Cut in the middle of a block, from a pipe: the length is known at the
    # end only.
    head -c 2500001 plain.enc | "$PROGRAM" decrypt --key-text key.txt -o cut.dec >/dev/null 2>err
    [ $? -eq 1 ] || fail "decrypt of a cut ciphertext from a pipe did not exit 1"
    expect_contains err "multiple of 8"
    expect_missing cut.dec
    # Text that stops being base64 after a few segments, and text cut in
    # the middle of a group.
    run 0 encrypt --key-text key.txt -a plain -o plain.b64
    { head -c 2000000 plain.b64; printf '%%'; tail -c +2000001 plain.b64; } >bad.b64
    run 1 decrypt --key-text key.txt -a bad.b64 -o bad.dec
    expect_contains err "not base64"
    expect_missing bad.dec
    head -c 2000003 plain.b64 >short.b64
    run 1 decrypt --key-text key.txt -a short.b64 -o short.dec
    expect_contains err "short.b64"
    expect_missing short.dec
    # Jobs: a whole number from 1 up; more than 64 are 64.
    local jobs
    for jobs in 0 -1 x 1.5 "" " 2"; do
        run 2 decrypt --key-text key.txt -j "$jobs" plain.enc -o x.dec
        expect_contains err "jobs"
        expect_missing x.dec
    done
    run 0 decrypt --key-text key.txt --jobs 1000 plain.enc -o many.dec
    expect_same many.dec plain
    expect_no_leftovers
}

case_cipher_memory() {
    # Memory stays that of a few segments per job, whatever the input.
    posix_part "peak memory through GNU time" || return 0
    [ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1 ||
        skip "needs GNU time (/usr/bin/time) for the peak memory"
    not_sanitized "sanitizer runtimes hold memory of their own"
    not_emulated "the emulator's own memory adds to the peak"
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    seeded_bytes 67108864 106 >plain
    peak_kib() {  # ARGS...: the program's peak resident memory in KiB
        /usr/bin/time -f %M -o peak "$PROGRAM" "$@" 2>err || fail "dazorid $* failed: $(cat err)"
        tail -n 1 peak
    }
    local kib
    kib=$(peak_kib encrypt --key-text key.txt plain -o plain.enc)
    [ "$kib" -lt 32768 ] || fail "encrypt of 64 MiB took $kib KiB"
    kib=$(peak_kib encrypt --key-text key.txt -a plain -o plain.b64)
    [ "$kib" -lt 32768 ] || fail "encrypt --base64 of 64 MiB took $kib KiB"
    kib=$(peak_kib decrypt --key-text key.txt -j 4 plain.enc -o plain.dec)
    [ "$kib" -lt 32768 ] || fail "decrypt -j 4 of 64 MiB took $kib KiB"
    expect_same plain.dec plain
    kib=$(peak_kib decrypt --key-text key.txt -j 4 -a plain.b64 -o plain.dec)
    [ "$kib" -lt 32768 ] || fail "decrypt -j 4 --base64 of 64 MiB took $kib KiB"
    expect_same plain.dec plain
}

case_large_decrypt_beyond_one_call() {
    # More ciphertext than one DESede_decrypt call takes (2,147,483,640
    # bytes), from a sparse file: zero blocks, then the block that makes the
    # padding whole. Every zero block decrypts to the block D(0) (the block
    # before it is zero too), and the last to eight digits 8.
    posix_part "a sparse file of 2 GiB and a pipe through perl" || return 0
    need_openssl
    command -v perl >/dev/null || skip "needs perl to make the expected plaintext"
    local zeros=2147483648
    truncate -s $zeros big.enc || skip "no sparse files here"
    printf '88888888' | openssl enc -des-ede3-cbc -K "$(key_hex "$KEY_A")" \
        -iv 0000000000000000 -nopad >>big.enc
    head -c 8 /dev/zero | openssl enc -d -des-ede3-cbc -K "$(key_hex "$KEY_A")" \
        -iv 0000000000000000 -nopad >block
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    "$PROGRAM" decrypt --key-text key.txt big.enc 2>err |
        perl -e 'open(my $b, "<", "block") or die; read($b, my $d, 8); my $chunk = $d x 131073;
                 my $left = shift; my ($got, $at) = ("", 0);
                 while ($left > 0) { my $n = read(STDIN, $got, $left < 1048576 ? $left : 1048576);
                     die "short by $left\n" unless $n;
                     die "differs at $at\n" if $got ne substr($chunk, $at % 8, $n);
                     $left -= $n; $at += $n; }
                 die "longer\n" if read(STDIN, $got, 1);' $zeros ||
        fail "2 GiB of zero blocks did not decrypt to D(0) blocks: $(cat err)"
}

# recipe NAME: the shell recipe README.md shows under "<!-- recipe: NAME -->",
# as it stands there.
recipe() {
    local readme=$DATA/../../README.md
    [ -r "$readme" ] || skip "no README.md two folders above $DATA"
    awk -v marker="<!-- recipe: $1 -->" '
        $0 == marker { found = 1; next }
        found && !inside && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$readme"
}
# run_recipe NAME DIR: runs the recipe in DIR, in a shell of its own, with the
# tool under test as dazorid.
run_recipe() {
    local text
    text=$(recipe "$1")
    [ -n "$text" ] || { fail "README.md has no recipe '$1'"; return 1; }
    (
        cd "$2" || exit 1
        dazorid() { "$PROGRAM" "$@"; }
        eval "$text"
    )
}

case_readme_openssl_recipes() {
    # openssl reads what the tool writes and writes what the tool reads, by
    # README's recipes; lengths with a whole pad block and without, and none.
    need_openssl
    local n
    for n in 0 13 64; do
        rm -rf "r$n"
        mkdir "r$n"
        base64 -d <"$KEY_A" >"r$n/app.key"
        seeded_bytes "$n" "$((12000 + n))" >"r$n/want"
        run 0 encrypt --key-text "$KEY_A" "r$n/want" -o "r$n/secret.enc"
        run_recipe openssl-decrypt "r$n" 2>"r$n/err" || fail "openssl-decrypt of $n bytes failed: $(cat "r$n/err")"
        expect_same "r$n/plain" "r$n/want"
        rm -f "r$n/secret.enc" "r$n/plain" "r$n/padded"
        cp "r$n/want" "r$n/plain"
        run_recipe openssl-encrypt "r$n" || fail "openssl-encrypt of $n bytes failed"
        run 0 encrypt --key-text "$KEY_A" "r$n/want" -o "r$n/tool.enc"
        expect_same "r$n/secret.enc" "r$n/tool.enc"
        run 0 decrypt --key-text "$KEY_A" "r$n/secret.enc" -o "r$n/back"
        expect_same "r$n/back" "r$n/want"
    done
}

case_readme_move_off() {
    # Data leaves triple DES through a pipe into age, by README's recipe,
    # and comes back whole; under the wrong keys no age file is left.
    command -v age >/dev/null && command -v age-keygen >/dev/null ||
        skip "needs age and age-keygen to run the recipe that moves data off triple DES"
    mkdir off
    base64 -d <"$KEY_A" >off/app.key
    chmod 600 off/app.key
    seeded_bytes 100000 12100 >want
    run 0 encrypt --key-text "$KEY_A" want -o off/secret.enc
    run_recipe move-off off 2>err || fail "the move-off recipe failed: $(cat err)"
    expect_same off/plain want
    [ -s off/secret.age ] || fail "no secret.age"
    if cmp -s off/secret.age want; then fail "secret.age holds the plaintext"; fi
    # Under the wrong keys the decryption fails at its end, and the recipe
    # removes what age began.
    expect_no_pad_digit_under "$KEY_B" off/secret.enc
    mkdir wrong
    base64 -d <"$KEY_B" >wrong/app.key
    chmod 600 wrong/app.key
    cp off/secret.enc wrong/
    run_recipe move-off wrong 2>err
    expect_missing wrong/secret.age
}

case_roundtrip() {
    # Lengths around the block size, and every byte value.
    for n in 0 1 7 8 9 13 4096; do seeded_bytes "$n" "$((10100 + n))" >"plain$n"; done
    for ((i = 0; i < 256; i++)); do printf "\\$(printf '%03o' "$i")"; done >plain-all
    run 0 genkey -k keys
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
    # The key file that genkey -k made: 24 bytes for its owner only.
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
    seeded_bytes 1000 102 >plain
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

case_integrity_wording() {
    # decrypt --help says what the format does not check.
    run 0 decrypt --help
    expect_contains out "no integrity check"
    expect_contains out "Damage before the last two blocks is never noticed"
    if grep -q "one time in 32" out; then fail "decrypt --help still promises a check"; fi
}

case_messages_in_parallel() {
    # Many runs at once, as a test suite on all cores starts them (under
    # Wine: all of them clients of one wineserver): each run that fails says
    # why on its own standard error and exits 1, and each decrypt from a pipe
    # gives the plaintext with nothing on standard error. The commands are
    # those that once left standard error empty under such a load (Wine
    # failing to start them: see setarch -R in the toolchain file).
    local runs=${DAZORID_PARALLEL_RUNS:-24} i
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    printf 'n: 0\ne: 0\nd: 0\n' >n0.rsa
    chmod 600 n0.rsa
    printf '%s\n' 'kWEmomd/ApIlO11k1hqFMTSrJqdiTMfI' 'kWEmomd/ApIlO11k1hqFMTSrJqdiTMfI' >twolines.txt
    echo message >message
    seeded_bytes 1048792 130 >plain
    run 0 encrypt --key-text key.txt plain -o plain.enc
    for ((i = 0; i < runs; i++)); do
        { "$PROGRAM" rsa encrypt -k n0.rsa 0 >rsa.$i.out 2>rsa.$i.err; echo $? >rsa.$i.status; } &
        { "$PROGRAM" encrypt --key-text twolines.txt message -o two.$i.enc >two.$i.out 2>two.$i.err
          echo $? >two.$i.status; } &
        { cat plain.enc | "$PROGRAM" decrypt --key-text key.txt >pipe.$i.out 2>pipe.$i.err
          echo $? >pipe.$i.status; } &
    done
    wait
    local bad=0 kind status want text
    for ((i = 0; i < runs; i++)); do
        for kind in rsa two pipe; do
            case $kind in
            rsa) want=1 text="RSA key file n0.rsa: the modulus n is zero" ;;
            two) want=1 text="twolines.txt" ;;
            pipe) want=0 text= ;;
            esac
            status=$(cat "$kind.$i.status" 2>/dev/null)
            if [ "$status" != "$want" ] ||
               { [ -n "$text" ] && ! grep -qF -- "dazorid: " "$kind.$i.err"; } ||
               { [ -n "$text" ] && ! grep -qF -- "$text" "$kind.$i.err"; } ||
               { [ -z "$text" ] && [ -s "$kind.$i.err" ]; } ||
               { [ "$kind" = pipe ] && ! cmp -s "pipe.$i.out" plain; } ||
               { [ "$kind" != pipe ] && [ -s "$kind.$i.out" ]; }; then
                bad=$((bad + 1))
                fail "run $i of $kind: exit ${status:-none} (expected $want), stderr: '$(head -c 300 "$kind.$i.err")'"
            fi
        done
        expect_missing "two.$i.enc"
    done
    [ "$bad" -eq 0 ] || fail "$bad of $((3 * runs)) runs at once went wrong"
}
