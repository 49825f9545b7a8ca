# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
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
    # New keys go through a descriptor's name as through -, behind what is
    # there; another file that is no regular file is refused, saying so.
    local command
    for command in genkey "rsa keygen"; do
        printf 'kept\n' >log.txt
        # shellcheck disable=SC2086
        "$PROGRAM" $command -o /dev/stdout >>log.txt 2>err ||
            fail "$command -o /dev/stdout failed: $(cat err)"
        # shellcheck disable=SC2086
        "$PROGRAM" $command -o /dev/fd/3 3>>log.txt 2>>err ||
            fail "$command -o /dev/fd/3 failed: $(cat err)"
        expect_empty err "stderr of $command -o /dev/stdout"
        [ "$(head -n 1 log.txt)" = kept ] || fail "$command -o /dev/stdout replaced log.txt"
        if [ "$command" = genkey ]; then
            [ "$(grep -cE '^[A-Za-z0-9+/]{32}$' log.txt)" -eq 2 ] ||
                fail "genkey -o /dev/stdout, /dev/fd/3 did not append two key lines: $(cat log.txt)"
        else
            [ "$(grep -c '^d: ' log.txt)" -eq 2 ] ||
                fail "rsa keygen -o /dev/stdout, /dev/fd/3 did not append two keys: $(cat log.txt)"
        fi
        # shellcheck disable=SC2086
        run 1 $command -o /dev/null
        expect_contains err "/dev/null exists already and is no regular file"
        expect_empty out "stdout of $command -o /dev/null"
    done
    expect_no_leftovers
}

case_output_is_input() {
    # Standard output, or a descriptor, that is the input file itself would
    # read back what it writes until the disk is full: refused before a byte
    # is written, as cat refuses it. The input is larger than the segment
    # the tool reads at once, so a regression loops; the file size limit and
    # the timeout end it, and the message and the unchanged file tell.
    posix_only "names of descriptors and appending through the shell are POSIX here"
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    yes 'Attack at dawn; bring the maps.' | head -c 3000000 >in
    cp in in.copy
    "$PROGRAM" encrypt --key-text key.txt in -o c || fail "encrypt -o c failed"
    cp c c.copy
    local form status
    for form in "encrypt in >>in" "encrypt -o /dev/stdout in >>in" "encrypt -o /dev/fd/3 in 3>>in" \
                "encrypt <in >>in" "decrypt -j 1 c >>c" "decrypt -j 4 c >>c" "decrypt <c >>c"; do
        # 16 MiB at most (bash counts in KiB), and no more than a minute.
        (
            ulimit -f 16384
            eval "timeout 60 \"\$PROGRAM\" ${form%% *} --key-text key.txt ${form#* }" 2>err
        )
        status=$?
        [ $status -eq 1 ] || fail "$form: exit $status, expected 1"
        expect_contains err "input file is output file"
        expect_same in in.copy
        expect_same c c.copy
    done
    # Another file, and the input replaced whole by -o, are fine.
    "$PROGRAM" encrypt --key-text key.txt in >>other.enc || fail "encrypt in >> other.enc failed"
    expect_same other.enc c
    "$PROGRAM" decrypt --key-text key.txt c -o c || fail "decrypt c -o c failed"
    expect_same c in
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
    [ -z "$(find closed -mindepth 1 ! -name out.enc ! -name key.txt)" ] || fail "left in closed: $(ls -A closed)"
}

case_terminal_output() {
    posix_only "needs a pseudo-terminal (script); the Windows console check is in the Windows tests"
    command -v script >/dev/null || skip "needs script (util-linux) for a terminal"
    script -qec true /dev/null >/dev/null 2>&1 || skip "script cannot make a terminal here"
    on_terminal() {  # ARGS...: runs the program on a terminal, its output in ./screen
        script -qec "$(printf '%q ' "$PROGRAM" "$@")" /dev/null >screen 2>&1 </dev/null
    }
    on_terminal encrypt --key-text "$KEY_A" message
    local status=$?
    [ $status -eq 1 ] || fail "encrypt onto a terminal exited $status, expected 1"
    expect_contains screen "not written onto a terminal"
    if [ "$(wc -c <screen)" -gt 200 ]; then fail "ciphertext reached the terminal: $(od -c screen | head -3)"; fi
    # Named as standard output it is the terminal too.
    on_terminal encrypt --key-text "$KEY_A" message -o /dev/stdout
    [ $? -eq 1 ] || fail "encrypt -o /dev/stdout onto a terminal did not exit 1"
    expect_contains screen "not written onto a terminal"
    # Text, a file, or -f: written.
    on_terminal encrypt --key-text "$KEY_A" --base64 message || fail "encrypt --base64 onto a terminal failed"
    "$PROGRAM" encrypt --key-text "$KEY_A" --base64 message >expected.b64
    expect_contains screen "$(head -c 40 expected.b64)"
    on_terminal encrypt --key-text "$KEY_A" message -o message.enc || fail "encrypt -o with a terminal failed"
    expect_size message.enc 40
    on_terminal encrypt --key-text "$KEY_A" -f message || fail "encrypt -f onto a terminal failed"
    on_terminal encrypt --key-text "$KEY_A" --force message || fail "encrypt --force onto a terminal failed"
    # Plaintext is the user's own to see.
    on_terminal decrypt --key-text "$KEY_A" message.enc || fail "decrypt onto a terminal failed"
    expect_contains screen "Attack at dawn"
}

case_output_signals() {
    posix_only "needs POSIX signals and resource limits"
    seeded_bytes 100000 108 >big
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
    need_mount_namespace
    mkdir a b
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    # shellcheck disable=SC2016
    unshare -m bash -c '
        mount -t tmpfs none a && mount -t tmpfs none b || exit 77
        "$1" genkey --key-file a/k 2>/dev/null || exit 3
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
    # Where the file system takes two spellings for one name, a key file
    # and an output or a new key file under the other spelling are one
    # file: refused, and never put in place over it.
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
    run 0 genkey -k "$dir/app.key"
    expect_size "$dir/app.key" 24
    cp "$dir/app.key" app.copy
    run 1 genkey -k "$dir/APP.KEY"
    expect_contains err "exists already"
    expect_same "$dir/app.key" app.copy
    run 1 encrypt --key-file "$dir/app.key" message -o "$dir/APP.KEY"
    expect_contains err "key file itself"
    expect_same "$dir/app.key" app.copy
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
    seeded_bytes 8000000 109 >plain
    # Not a terminal: nothing but the result.
    run 0 encrypt --progress --key-text key.txt plain -o plain.enc
    expect_empty err "stderr of encrypt --progress into a file"
    run 0 decrypt --progress --key-text key.txt plain.enc -o plain.dec
    expect_empty err "stderr of decrypt --progress into a file"
    expect_same plain.dec plain
    # On a terminal: bytes of the total, and the line taken away at the end.
    script -qec "$(printf '%q ' "$PROGRAM" encrypt --progress --key-text key.txt plain -o tty.enc)" \
        /dev/null >screen 2>&1 </dev/null || fail "encrypt --progress on a terminal failed: $(cat screen)"
    expect_contains screen "of 7.6 MiB"
    expect_same tty.enc plain.enc
}

case_replace_keeps_what_others_see() {
    # The shell's '>' keeps the owner, group, rights and ACL of a file it
    # writes; a replacement made by rename keeps them as far as the caller
    # may set them (root: all of them).
    need_root
    printf 'old\n' >report
    chown $NOBODY:$NOBODY report
    chmod 664 report
    local acl=0
    if command -v setfacl >/dev/null && setfacl -m u:daemon:rw report 2>/dev/null; then acl=1; fi
    local before
    before=$(stat -c '%u %g %a' report)
    run 0 encrypt --key-text "$KEY_A" message -o report
    expect_size report 40
    [ "$(stat -c '%u %g %a' report)" = "$before" ] ||
        fail "replacing report changed owner, group or rights: $before, now $(stat -c '%u %g %a' report)"
    if [ $acl -eq 1 ]; then
        getfacl -p report 2>/dev/null | grep -qx 'user:daemon:rw-' ||
            fail "replacing report lost its ACL entry for daemon: $(getfacl -p report 2>&1)"
    else
        echo "SKIPPED part of $CASE: no setfacl, or no ACLs on this file system"
    fi
    # A private output (plaintext) keeps owner and group, but neither the
    # rights nor the ACL that would let others read it.
    printf 'old\n' >plain
    chown $NOBODY:$NOBODY plain
    chmod 644 plain
    if [ $acl -eq 1 ]; then setfacl -m u:daemon:r plain; fi
    run 0 decrypt --key-text "$KEY_A" report -o plain
    [ "$(stat -c '%u %g %a' plain)" = "$NOBODY $NOBODY 600" ] ||
        fail "the plaintext replacing plain is $(stat -c '%u %g %a' plain), expected $NOBODY $NOBODY 600"
    if [ $acl -eq 1 ] && getfacl -p plain 2>/dev/null | grep -q '^user:daemon'; then
        fail "the plaintext kept an ACL entry for daemon: $(getfacl -p plain 2>&1)"
    fi
    expect_same plain message
    expect_no_leftovers
}

case_replace_refused_up_front() {
    # Where a replacement by rename would change what others see, or the
    # rename is bound to fail, the refusal comes before any work: the
    # input is a FIFO that nobody writes, which the work would wait on.
    need_root
    open_work_to_nobody
    mkfifo never
    mkdir mine sticky
    chown $NOBODY mine
    chmod 1777 sticky
    printf 'old\n' >mine/theirs
    chmod 666 mine/theirs
    printf 'old\n' >sticky/t
    chmod 666 sticky/t
    cp "$KEY_A" mine/key.txt
    chown $NOBODY mine/key.txt
    chmod 600 mine/key.txt
    local row target want
    for row in "mine/theirs|it belongs to another user" \
        "sticky/t|it belongs to another user in a sticky directory"; do
        target=${row%%|*} want=${row#*|}
        timeout 20 setpriv --reuid=$NOBODY --regid=$NOBODY --clear-groups \
            "$PROGRAM" encrypt --key-text mine/key.txt never -o "$target" >out 2>err
        local status=$?
        [ $status -eq 1 ] || fail "nobody: encrypt -o $target exited $status, expected 1 at once"
        expect_contains err "cannot replace $target: $want"
        expect_contains err "replaces by rename"
        [ "$(cat "$target")" = old ] || fail "$target was changed"
        [ "$(stat -c %u "$target")" = 0 ] || fail "$target changed hands"
    done
    # A directory that can be written and searched but not read: the shell
    # writes into it, the tool cannot flush a name there.
    mkdir d2
    chown $NOBODY d2
    chmod 300 d2
    timeout 20 setpriv --reuid=$NOBODY --regid=$NOBODY --clear-groups \
        "$PROGRAM" encrypt --key-text mine/key.txt never -o d2/o >out 2>err
    [ $? -eq 1 ] || fail "nobody: encrypt -o d2/o into a 0300 directory did not exit 1 at once"
    expect_contains err "cannot create d2/o: its directory cannot be read"
    setpriv --reuid=$NOBODY --regid=$NOBODY --clear-groups sh -c 'echo x >d2/shell' ||
        fail "nobody cannot write into d2 with the shell: the case proves nothing"
    chmod 700 d2
    [ "$(ls -A d2)" = shell ] || fail "left in d2: $(ls -A d2)"
    (cd mine && expect_no_leftovers)
    (cd sticky && expect_no_leftovers)
}

case_replace_refuses_more_names() {
    # The other names of a file would keep the old bytes: refused, and
    # both names keep them.
    posix_only "hard links are made with ln here"
    printf 'old\n' >doc
    ln doc doc.link
    mkfifo never
    timeout 20 "$PROGRAM" encrypt --key-text "$KEY_A" never -o doc >out 2>err
    [ $? -eq 1 ] || fail "encrypt -o a file with two names did not exit 1 at once"
    expect_contains err "cannot replace doc: it has 2 names, and the others would keep the old bytes"
    [ "$(cat doc)" = old ] && [ "$(cat doc.link)" = old ] || fail "doc or doc.link was changed"
    [ "$(stat -c %h doc)" = 2 ] || fail "doc lost its second name"
    expect_no_leftovers
}

mounts_file_systems replace_refuses_mount_point
case_replace_refuses_mount_point() {
    # A file bind-mounted over the output cannot be renamed over: said
    # before the work, not as "Device or resource busy" after it.
    need_mount_namespace
    printf 'old\n' >o
    printf 'mounted\n' >src
    mkfifo never
    # shellcheck disable=SC2016
    unshare -m bash -c '
        mount --bind src o || exit 77
        timeout 20 "$1" encrypt --key-text "$2" never -o o >out 2>err
        echo $? >status
        cat o >seen
    ' - "$PROGRAM" "$KEY_A"
    local status=$?
    [ $status -ne 77 ] || skip "cannot bind-mount a file here"
    [ "$(cat status)" = 1 ] || fail "encrypt -o a mount point exited $(cat status), expected 1 at once"
    expect_contains err "cannot replace o: something is mounted on it"
    [ "$(cat seen)" = mounted ] && [ "$(cat o)" = old ] || fail "the mounted file or the one beneath was changed"
    expect_no_leftovers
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
    # Standard output appended to the keys is named as what it is.
    if posix_part "standard output appended to the keys (Wine's inherited streams may not say which file they are)"; then
        "$PROGRAM" encrypt --key-file key.bin message >>key.bin 2>err
        [ $? -eq 1 ] || fail "encrypt >> the key file did not exit 1"
        expect_contains err "standard output is the key file itself"
        expect_same key.bin key.copy
        "$PROGRAM" decrypt --key-text text.key message.enc >>text.key 2>err
        [ $? -eq 1 ] || fail "decrypt >> the key text did not exit 1"
        expect_contains err "standard output is the key text itself"
        expect_same text.key text.copy
    fi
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
    # Root's keys shared with the user's group are used, with a warning;
    # root's keys that every user may read are no secret, and refused
    # (case_key_readable_by_all).
    cp "$KEY_A" root.txt
    chgrp $NOBODY root.txt
    chmod 640 root.txt
    as_nobody "$PROGRAM" encrypt --key-text root.txt message >out 2>err ||
        fail "nobody cannot use a key text of root's shared with its group"
    expect_same out theirs/message.enc
    expect_contains err "warning: key text root.txt may be read by others: its group"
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
    run 0 genkey --key-file "$long.bin"
    expect_size "$long.bin" 24
    run 0 encrypt --key-file "$long.bin" message -o message.enc
    expect_no_leftovers
    # Names beyond ASCII, for every file the tool or the library opens: the
    # core makes the key file under the name it is handed, so on Windows
    # that name must reach it in a code page that holds it.
    printf 'x' >'ü-plain'
    run 0 genkey --key-file 'ключ.key'
    expect_size 'ключ.key' 24
    run 0 encrypt --key-file 'ключ.key' 'ü-plain' -o 'шифр.enc'
    run 0 decrypt --key-file 'ключ.key' 'шифр.enc' -o 'ü.dec'
    expect_same 'ü-plain' 'ü.dec'
    run 0 genkey -o 'κλειδί.txt'
    run 0 encrypt --key-text 'κλειδί.txt' message -o '暗号.enc'
    run 0 decrypt --key-text 'κλειδί.txt' '暗号.enc' -o '平文'
    expect_same message '平文'
    run 0 md5 'ü-plain'
    expect_contains out '  ü-plain'
    # Shown as it is where the locale can show it, as the shell would quote it.
    LC_ALL=C.UTF-8 run 1 decrypt --key-file 'нет.key' 'шифр.enc'
    if shows_utf8; then
        expect_contains err "key file нет.key does not"
    else
        echo "SKIPPED part of $CASE: the tool's C library has no UTF-8 locale here to show нет.key by"
        expect_contains err ".key' does not"
    fi
    expect_missing 'нет.key'
    expect_no_leftovers
    # Key file names that cannot work say what is wrong; an empty one is
    # misuse.
    run 2 encrypt --key-file "" message
    expect_contains err "name is empty"
    run 2 decrypt --key-file "" message
    expect_contains err "name is empty"
    run 2 encrypt --key-text "" message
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
    expect_contains err "'two'\$'\\n''lines'"
    if [ "$(wc -l <err)" -ne 1 ]; then fail "the message spans $(wc -l <err) lines"; fi
    run 1 encrypt --key-file 'new
line/k' message
    if [ "$(wc -l <err)" -ne 1 ]; then fail "the message spans $(wc -l <err) lines"; fi
    expect_contains err '\n'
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
