# SPDX-License-Identifier: Apache-2.0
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
    head -c $((3 * segment + 9)) /dev/urandom >random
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
    head -c 3000000 /dev/urandom >plain
    run 0 encrypt --key-text key.txt plain -o plain.enc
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
    head -c 67108864 /dev/urandom >plain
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
