# SPDX-License-Identifier: Apache-2.0
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).

case_descriptor_outputs() {
    posix_only "names of descriptors (/dev/stdout, /dev/fd/N) are POSIX; on Windows CON and NUL are devices"
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    KEY_A=key.txt
    run 0 encrypt --key-text "$KEY_A" message -o message.enc
    # The shell opened the log for appending: the output goes behind what
    # is there, into the same file with the same rights, as with '-'.
    local name inode
    for name in /dev/stdout /dev/fd/1 /proc/self/fd/1; do
        printf 'kept\n' >log.txt
        chmod 644 log.txt
        inode=$(stat -c %i log.txt)
        "$PROGRAM" decrypt --key-text "$KEY_A" message.enc -o "$name" >>log.txt 2>err ||
            fail "decrypt -o $name >> log.txt failed: $(cat err)"
        { printf 'kept\n'; cat message; } >expected.txt
        expect_same log.txt expected.txt
        [ "$(stat -c %i log.txt)" = "$inode" ] || fail "-o $name replaced log.txt"
        expect_mode log.txt 644
    done
    # Any descriptor the shell hands over, and standard error.
    printf 'kept\n' >log.txt
    "$PROGRAM" encrypt --key-text "$KEY_A" message -o /dev/fd/3 3>>log.txt 2>err ||
        fail "encrypt -o /dev/fd/3 failed: $(cat err)"
    { printf 'kept\n'; cat message.enc; } >expected.enc
    expect_same log.txt expected.enc
    "$PROGRAM" encrypt --key-text "$KEY_A" message -o /dev/stderr 2>got.enc >out
    expect_same got.enc message.enc
    # Closed, they fail as '-' does, and a descriptor that was never open
    # is no file to be made either.
    for name in /dev/stdout /dev/fd/1; do
        "$PROGRAM" encrypt --key-text "$KEY_A" message -o "$name" >&- 2>err
        [ $? -eq 1 ] || fail "encrypt -o $name with standard output closed did not exit 1"
        expect_contains err "Bad file descriptor"
    done
    "$PROGRAM" encrypt --key-text "$KEY_A" message -o /dev/stderr 2>&-
    [ $? -eq 1 ] || fail "encrypt -o /dev/stderr with standard error closed did not exit 1"
    run 1 encrypt --key-text "$KEY_A" message -o /dev/fd/9
    expect_contains err "Bad file descriptor"
    # Inputs through their names read the descriptor from where it stands.
    "$PROGRAM" encrypt --key-text "$KEY_A" /dev/stdin -o x.enc <&- 2>err
    [ $? -eq 1 ] || fail "encrypt /dev/stdin with standard input closed did not exit 1"
    expect_contains err "Bad file descriptor"
    expect_missing x.enc
    { printf 'skip me!'; cat message.enc; } >offset.enc
    { head -c 8 >/dev/null; "$PROGRAM" decrypt --key-text "$KEY_A" /dev/stdin -o x.dec; } <offset.enc 2>err ||
        fail "decrypt /dev/stdin from an offset failed: $(cat err)"
    expect_same x.dec message
    expect_no_leftovers
}

case_output_directory_not_writable() {
    need_root
    open_work_to_nobody
    mkdir closed
    printf 'old\n' >closed/out.enc
    chown $NOBODY closed/out.enc
    cp "$KEY_A" closed/key.txt
    chown $NOBODY closed/key.txt
    chmod 600 closed/key.txt
    cp closed/out.enc out.copy
    # The file is nobody's to write, its directory is not: a replacement
    # needs a new name there, which is refused, and said so.
    as_nobody "$PROGRAM" encrypt --key-text closed/key.txt message -o closed/out.enc >out 2>err
    [ $? -eq 1 ] || fail "replacing a file in a directory nobody may not write did not exit 1"
    expect_contains err "cannot replace closed/out.enc: its directory is not writable"
    expect_same closed/out.enc out.copy
    [ -z "$(ls -A closed | grep -v '^out.enc$\|^key.txt$')" ] || fail "left in closed: $(ls -A closed)"
}

case_terminal_output() {
    posix_only "needs a pseudo-terminal (script); the Windows console check is in the Windows tests"
    command -v script >/dev/null || skip "needs script (util-linux) for a terminal"
    script -qec true /dev/null >/dev/null 2>&1 || skip "script cannot make a terminal here"
    on_terminal() {  # ARGS...: runs the program on a terminal, its output in ./tty
        script -qec "$(printf '%q ' "$PROGRAM" "$@")" /dev/null >tty 2>&1 </dev/null
    }
    on_terminal encrypt --key-text "$KEY_A" message
    local status=$?
    [ $status -eq 1 ] || fail "encrypt onto a terminal exited $status, expected 1"
    expect_contains tty "not written onto a terminal"
    if [ "$(wc -c <tty)" -gt 200 ]; then fail "ciphertext reached the terminal: $(od -c tty | head -3)"; fi
    # Named as standard output it is the terminal too.
    on_terminal encrypt --key-text "$KEY_A" message -o /dev/stdout
    [ $? -eq 1 ] || fail "encrypt -o /dev/stdout onto a terminal did not exit 1"
    expect_contains tty "not written onto a terminal"
    # Text, a file, or -f: written.
    on_terminal encrypt --key-text "$KEY_A" --base64 message || fail "encrypt --base64 onto a terminal failed"
    "$PROGRAM" encrypt --key-text "$KEY_A" --base64 message >expected.b64
    expect_contains tty "$(head -c 40 expected.b64)"
    on_terminal encrypt --key-text "$KEY_A" message -o message.enc || fail "encrypt -o with a terminal failed"
    expect_size message.enc 40
    on_terminal encrypt --key-text "$KEY_A" -f message || fail "encrypt -f onto a terminal failed"
    on_terminal encrypt --key-text "$KEY_A" --force message || fail "encrypt --force onto a terminal failed"
    # Plaintext is the user's own to see.
    on_terminal decrypt --key-text "$KEY_A" message.enc || fail "decrypt onto a terminal failed"
    expect_contains tty "Attack at dawn"
}

case_output_signals() {
    posix_only "needs POSIX signals and resource limits"
    head -c 100000 /dev/urandom >big
    # Beyond the file size limit the write fails: a message and exit 1,
    # not death by SIGXFSZ, and nothing left.
    (ulimit -f 10; "$PROGRAM" encrypt --key-text "$KEY_A" big -o big.enc >out 2>err)
    local status=$?
    [ $status -eq 1 ] || fail "encrypt beyond the file size limit exited $status, expected 1"
    expect_contains err "File too large"
    expect_contains err "big.enc"
    expect_missing big.enc
    expect_no_leftovers
    # A SIGPIPE the caller ignores stays ignored: the write fails instead.
    local statuses
    env --ignore-signal=PIPE "$PROGRAM" encrypt --key-text "$KEY_A" big 2>err | head -c1 >/dev/null
    statuses=("${PIPESTATUS[@]}")
    [ "${statuses[0]}" -eq 1 ] || fail "with SIGPIPE ignored, encrypt into a closed pipe exited ${statuses[0]}"
    expect_contains err "Broken pipe"
    if [ "$(grep -c 'Broken pipe' err)" -ne 1 ]; then fail "the error was reported more than once: $(cat err)"; fi
    # So does a SIGHUP under nohup: the output is finished and in place.
    mkfifo slow
    env --ignore-signal=HUP "$PROGRAM" encrypt --key-text "$KEY_A" slow -o hup.enc 2>err &
    local pid=$!
    exec 3>slow
    head -c 4096 big >&3
    sleep 0.3
    kill -HUP $pid 2>/dev/null
    sleep 0.2
    tail -c +4097 big >&3
    exec 3>&-
    wait $pid
    status=$?
    [ $status -eq 0 ] || fail "with SIGHUP ignored, encrypt exited $status after SIGHUP"
    "$PROGRAM" encrypt --key-text "$KEY_A" big -o expected.enc 2>/dev/null
    expect_same hup.enc expected.enc
    # Every signal that ends the process and can be caught takes the
    # partial output with it, here while the output waits for more input.
    local sig
    for sig in QUIT USR1 ALRM RTMIN+3; do
        rm -f part.enc
        # A script's background job starts with SIGINT and SIGQUIT ignored.
        env --default-signal "$PROGRAM" encrypt --key-text "$KEY_A" slow -o part.enc 2>/dev/null &
        pid=$!
        exec 3>slow
        head -c 2500000 /dev/zero >&3
        sleep 0.3
        kill -"$sig" $pid
        wait $pid
        status=$?
        exec 3>&-
        [ $status -eq $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: encrypt exited $status"
        expect_missing part.enc
        expect_no_leftovers
    done
}

mounts_file_systems same_file_other_device
case_same_file_other_device() {
    # Two fresh file systems number their first files alike: the same inode
    # number on another device is another file.
    need_root
    command -v unshare >/dev/null || skip "needs unshare (util-linux) for mounts of its own"
    unshare -m true 2>/dev/null || skip "cannot make a mount namespace here"
    mkdir a b
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    # shellcheck disable=SC2016
    unshare -m bash -c '
        mount -t tmpfs none a && mount -t tmpfs none b || exit 77
        "$1" encrypt --key-file a/k message -o a/first 2>/dev/null || exit 3
        rm a/first
        printf "x" >b/k
        [ "$(stat -c %i a/k)" = "$(stat -c %i b/k)" ] || exit 78
        cp a/k a/k.copy
        "$1" encrypt --key-file a/k message -o b/k 2>err || { cat err; exit 4; }
        cmp -s a/k a/k.copy || exit 5
        [ "$(stat -c %s b/k)" -eq 40 ] || exit 6
    ' - "$PROGRAM"
    local status=$?
    case $status in
    0) ;;
    77) skip "cannot mount tmpfs here" ;;
    78) skip "the two file systems gave their files different inode numbers" ;;
    *) fail "an output on another device with the key file's inode number: step $status failed" ;;
    esac
}

mounts_file_systems names_that_ignore_case
case_names_that_ignore_case() {
    # Where the file system takes two spellings for one name, a new key
    # file and an output under the other spelling are one file: refused
    # once the key file exists, and never put in place over it.
    local dir=.
    if ! on_windows; then
        need_root
        command -v mkfs.ext4 >/dev/null || skip "needs mkfs.ext4 for a file system that ignores case"
        [ -e /dev/loop-control ] || skip "no loop devices here"
        truncate -s 16M fold.img
        mkfs.ext4 -q -O casefold fold.img 2>/dev/null || skip "mkfs.ext4 cannot make casefold file systems"
        mkdir fold
        mount -o loop fold.img fold 2>mount.err || skip "this kernel mounts no casefold ext4: $(cat mount.err)"
        trap 'umount "$WORK/fold" 2>/dev/null; rm -rf "$WORK"' EXIT
        mkdir fold/d && chattr +F fold/d || skip "cannot make a directory that ignores case"
        dir=fold/d
    fi
    run 1 encrypt --key-file "$dir/app.key" message -o "$dir/APP.KEY"
    expect_contains err "key file itself"
    expect_size "$dir/app.key" 24
    cp "$dir/app.key" app.copy
    run 1 encrypt --key-file "$dir/app.key" message -o "$dir/App.Key"
    expect_contains err "key file itself"
    expect_same "$dir/app.key" app.copy
    run 0 encrypt --key-file "$dir/app.key" message -o "$dir/message.enc"
    run 0 decrypt --key-file "$dir/APP.KEY" "$dir/message.enc" -o "$dir/message.dec"
    expect_same "$dir/message.dec" message
    (cd "$dir" && expect_no_leftovers)
}

case_cipher_progress() {
    posix_only "needs a pseudo-terminal (script)"
    command -v script >/dev/null || skip "needs script (util-linux) for a terminal"
    script -qec true /dev/null >/dev/null 2>&1 || skip "script cannot make a terminal here"
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    head -c 8000000 /dev/urandom >plain
    # Not a terminal: nothing but the result.
    run 0 encrypt --progress --key-text key.txt plain -o plain.enc
    expect_empty err "stderr of encrypt --progress into a file"
    run 0 decrypt --progress --key-text key.txt plain.enc -o plain.dec
    expect_empty err "stderr of decrypt --progress into a file"
    expect_same plain.dec plain
    # On a terminal: bytes of the total, and the line taken away at the end.
    script -qec "$(printf '%q ' "$PROGRAM" encrypt --progress --key-text key.txt plain -o tty.enc)" \
        /dev/null >tty 2>&1 </dev/null || fail "encrypt --progress on a terminal failed: $(cat tty)"
    expect_contains tty "of 7.6 MiB"
    expect_same tty.enc plain.enc
}
