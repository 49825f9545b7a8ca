# SPDX-License-Identifier: Apache-2.0
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).
#
# Files of keys: the trust rules on the file actually read, the file that
# encrypt makes, keys that load but are weaker than they look, RSA key files.

# An RSA key file with d, as 'rsa keygen' writes it, and its public half.
make_rsa_keys() {  # PRIVATE PUBLIC
    "$PROGRAM" rsa keygen -o "$1" || fail "rsa keygen -o $1 failed"
    grep -v '^d:' "$1" >"$2"
}

case_key_planted_race() {
    # Another user plants a key file of theirs, writable by all, in a shared
    # directory at the moment the tool is held: before its first look at
    # the name, and just before it gives a new key file its name. The keys
    # used must be judged whatever the moment: refused, nothing encrypted.
    need_root
    not_sanitized "strace's delays and a sanitizer's start-up make the moments unreliable"
    command -v strace >/dev/null || skip "needs strace to hold the tool at a system call"
    strace -o /dev/null -e trace=getpid -e inject=getpid:delay_enter=1:when=1 true 2>/dev/null ||
        skip "this strace cannot delay system calls (-e inject=...:delay_enter)"
    open_work_to_nobody
    mkdir -m 1777 shared
    base64 -d <"$KEY_B" >planted.bin
    chmod 644 planted.bin
    # The system call to hold, and its filter: the tool's first open of the
    # name, and the link that gives a new key file its name.
    local moment
    for moment in "openat -P shared/app.key" "linkat"; do
        rm -f shared/app.key secret.enc
        local call=${moment%% *} filter=
        [ "$moment" != "$call" ] && filter=${moment#* }
        # shellcheck disable=SC2086
        strace -f -o /dev/null $filter -e trace="$call" \
            -e inject="$call":delay_enter=3000000:when=1 \
            "$PROGRAM" encrypt --key-file shared/app.key -o secret.enc message >out 2>err &
        local tool=$!
        sleep 1
        as_nobody sh -c 'cp planted.bin shared/app.key && chmod 666 shared/app.key' ||
            fail "moment $call: nobody could not plant a key file"
        wait $tool
        local status=$?
        if [ $status -eq 0 ]; then
            fail "moment $call: encrypt used a key file that another user planted (exit 0)"
        elif [ $status -ne 1 ]; then
            fail "moment $call: exit $status, expected 1"
        fi
        expect_contains err "key file 'shared/app.key'"
        expect_contains err "are not used"
        expect_missing secret.enc
        if [ "$(stat -c %u shared/app.key)" != $NOBODY ]; then
            fail "moment $call: the planted file was replaced"
        fi
    done
}

case_key_acl() {
    # A POSIX ACL gives rights beyond the nine bits: write for a named user
    # or group is refused as write for every user is; write for the owning
    # group stays a warning; read for anyone else is warned with their name.
    posix_only "POSIX ACLs (Windows folds its DACL into what the tool reads)"
    command -v setfacl >/dev/null || skip "needs setfacl (the acl package) to give a file an ACL"
    make_key_file key.bin
    cp "$KEY_A" key.txt
    chmod 600 key.txt
    setfacl -m u:nobody:r key.bin 2>acl.err ||
        skip "the file system here takes no POSIX ACLs: $(cat acl.err)"
    local group
    group=$(getent group $NOBODY | cut -d: -f1)
    [ -n "$group" ] || group=$NOBODY
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    # ACL | exit | text that stderr must hold
    local -a cases=(
        "u:nobody:rw|1|may be changed by user nobody"
        "g:$group:w|1|may be changed by group $group"
        "u:nobody:rw,m::r|0|may be read by others: user nobody"
        "u:nobody:r|0|may be read by others: user nobody"
        "g::rw|0|may be changed by its group"
        "g::r,u:nobody:-|0|may be read by others: its group"
    )
    local entry
    for entry in "${cases[@]}"; do
        local acl=${entry%%|*} rest=${entry#*|}
        local status=${rest%%|*} text=${rest#*|}
        local file
        for file in key.bin key.txt; do
            setfacl -b "$file" && chmod 600 "$file" && setfacl -m "$acl" "$file" ||
                fail "setfacl -m $acl $file failed"
        done
        rm -f out.enc out.dec
        run "$status" encrypt --key-file key.bin message -o out.enc
        expect_contains err "key file 'key.bin' $text"
        run "$status" decrypt --key-file key.bin expected.enc -o out.dec
        expect_contains err "key file 'key.bin' $text"
        run "$status" encrypt --key-text key.txt message -o out.enc
        expect_contains err "key text 'key.txt' $text"
        if [ "$status" -eq 0 ]; then
            expect_same out.enc expected.enc
            expect_same out.dec message
        else
            expect_missing out.enc
            expect_missing out.dec
        fi
    done
}

case_key_file_created() {
    # A key file that encrypt makes is announced with its name and what
    # losing it means (a mistyped name makes new keys); one that exists is
    # used without a word.
    run 0 encrypt --key-file app.kye message -o message.enc
    expect_contains err "new key file 'app.kye'"
    expect_contains err "lost"
    expect_empty out "stdout of encrypt -o"
    expect_size app.kye 24
    expect_mode app.kye 600
    run 0 encrypt --key-file app.kye message -o again.enc
    expect_empty err "stderr of encrypt with an existing key file"
    expect_same again.enc message.enc
    run 0 decrypt --key-file app.kye message.enc -o message.dec
    expect_empty err "stderr of decrypt"
    expect_same message.dec message
}

case_key_random_failure() {
    # A random source that gives nothing (a configuration naming a DRBG that
    # does not exist): no key file, no key text, and a message that says so.
    cat >broken-random.cnf <<'EOF'
openssl_conf = init
[init]
random = random
[random]
random = NO-SUCH-DRBG
EOF
    OPENSSL_CONF=$PWD/broken-random.cnf openssl rand -hex 4 >/dev/null 2>&1 &&
        skip "this OpenSSL ignores a configured DRBG that does not exist"
    OPENSSL_CONF=$PWD/broken-random.cnf run 1 encrypt --key-file new.key message -o message.enc
    expect_contains err "new.key"
    expect_contains err "the random source failed"
    expect_missing new.key
    expect_missing message.enc
    OPENSSL_CONF=$PWD/broken-random.cnf run 1 genkey
    expect_contains err "random source failed"
    expect_empty out "stdout of genkey without random bytes"
    expect_no_leftovers
}

case_key_degenerate() {
    # Keys with K1 = K2 or K2 = K3 are single DES under a triple-DES name:
    # they still load (the format allows them), with a warning, and the
    # exit status stays as it is.
    local k1 k2 k3
    k1=$(base64 -d <"$KEY_A" | head -c 8 | od -An -tx1 | tr -d ' \n')
    k2=$(base64 -d <"$KEY_A" | head -c 16 | tail -c 8 | od -An -tx1 | tr -d ' \n')
    k3=$(base64 -d <"$KEY_A" | tail -c 8 | od -An -tx1 | tr -d ' \n')
    local keys name
    for keys in "$k1$k1$k3" "$k1$k2$k2" "$k1$k1$k1"; do
        name=degenerate-$keys
        printf '%b' "$(printf '%s' "$keys" | sed 's/../\\x&/g')" >"$name.bin"
        chmod 600 "$name.bin"
        base64 -w0 <"$name.bin" >"$name.txt" && echo >>"$name.txt"
        chmod 600 "$name.txt"
        run 0 encrypt --key-file "$name.bin" message -o "$name.enc"
        expect_contains err "single DES"
        run 0 decrypt --key-text "$name.txt" "$name.enc" -o "$name.dec"
        expect_contains err "single DES"
        expect_same "$name.dec" message
        if { cat message; printf '88888888'; } |
            openssl enc -des-ede3-cbc -K "$keys" -iv 0000000000000000 -nopad \
                >oracle.enc 2>/dev/null; then
            expect_same "$name.enc" oracle.enc
        fi
    done
    # Three different keys: no warning.
    make_key_file good.bin
    run 0 encrypt --key-file good.bin message -o good.enc
    expect_empty err "stderr with three different keys"
}

case_key_empty_outputs() {
    # An empty output name (an unset variable in a script) is refused as an
    # empty key file name is; the key is neither printed nor kept.
    run 1 encrypt --key-file '' message
    expect_contains err "empty"
    local -a commands=("genkey -o" "genkey --output" "rsa keygen -o" "rsa keygen --output")
    local command
    for command in "${commands[@]}"; do
        # shellcheck disable=SC2086
        run 1 $command ''
        expect_contains err "empty"
        expect_empty out "stdout of $command ''"
    done
    expect_no_leftovers
}

case_rsa_key_rights() {
    # RSA key files are judged as DES key files are: others may change it,
    # or another user owns it: refused, a public key too. A file holding d
    # that others may read: warned. A public key that others may read: quiet.
    posix_only "needs POSIX file modes (chmod); on Windows the rights are an ACL"
    make_rsa_keys key.rsa public.rsa
    local m=48656c6c6f
    run 0 rsa encrypt -k key.rsa $m
    local c
    c=$(cat out)
    local mode
    for mode in 666 602; do
        chmod $mode key.rsa public.rsa
        run 1 rsa encrypt -k public.rsa $m
        expect_contains err "changed by every user"
        expect_empty out "stdout with a public key others may change"
        run 1 rsa decrypt -k key.rsa "$c"
        expect_contains err "RSA key file 'key.rsa' may be changed by every user"
        expect_empty out "stdout with a key others may change"
    done
    chmod 644 key.rsa public.rsa
    run 0 rsa decrypt -k key.rsa "$c"
    expect_contains err "warning: RSA key file 'key.rsa' may be read by others"
    [ "$(cat out)" = $m ] || fail "decrypt with a readable key gave $(cat out)"
    run 0 rsa encrypt -k public.rsa $m
    expect_empty err "stderr with a public key that others may read"
    chmod 620 public.rsa
    run 0 rsa encrypt -k public.rsa $m
    expect_contains err "may be changed by its group"
    chmod 600 key.rsa public.rsa
    run 0 rsa decrypt -k key.rsa "$c"
    expect_empty err "stderr with a key of the owner only"
    if [ "$(id -u)" -eq 0 ]; then
        chown $NOBODY public.rsa key.rsa
        run 1 rsa encrypt -k public.rsa $m
        expect_contains err "belongs to another user"
        run 1 rsa decrypt -k key.rsa "$c"
        expect_contains err "belongs to another user"
    else
        echo "SKIPPED part of $CASE: RSA key files of another user need root" >&2
    fi
}

case_rsa_inputs() {
    # A key and a number both from standard input is misuse; a modulus of 1
    # is refused as 0 is (every number is 0 modulo 1, and e = 0 gives 1).
    printf 'n: f\ne: 3\n' | "$PROGRAM" rsa encrypt -k - >out 2>err
    local status=$?
    [ $status -eq 2 ] || fail "key and number both on stdin: exit $status, expected 2"
    expect_contains err "standard input cannot hold both"
    expect_empty out "stdout of a misuse"
    printf 'n: f\ne: 3\n' | "$PROGRAM" rsa encrypt -k - 2 >out 2>err ||
        fail "a key on stdin with the number given failed: $(cat err)"
    [ "$(cat out)" = 8 ] || fail "2^3 mod 15 gave '$(cat out)'"
    local n
    for n in 0 1; do
        printf 'n: %s\ne: 0\nd: 0\n' $n >"n$n.rsa"
        chmod 600 "n$n.rsa"
        run 1 rsa encrypt -k "n$n.rsa" 0
        expect_contains err "the modulus n is"
        expect_empty out "stdout with modulus $n"
        run 1 rsa decrypt -k "n$n.rsa" 0
        expect_contains err "the modulus n is"
    done
}

case_key_text_terminal() {
    # --key-text - on a terminal asks on stderr with echo off, and the
    # terminal has its echo back on every way out: the line read, SIGINT,
    # SIGTERM, and a stop (SIGTSTP) with echo off again once continued.
    posix_only "needs a POSIX pseudo-terminal"
    command -v python3 >/dev/null || skip "needs python3 to drive a pseudo-terminal"
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    DAZORID=$PROGRAM KEY_LINE=$(cat "$KEY_A") python3 - >pty.log 2>&1 <<'EOF'
import os, pty, select, signal, sys, termios, time

program, key = os.environ["DAZORID"], os.environ["KEY_LINE"]
failures = []

def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)

def start(output):
    master, slave = pty.openpty()
    err_r, err_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        # A group of its own that is not orphaned, so that SIGTSTP stops it.
        os.setpgid(0, 0)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGTSTP):
            signal.signal(sig, signal.SIG_DFL)
        os.dup2(slave, 0)
        os.dup2(err_w, 2)
        os.closerange(3, 256)
        os.execv(program, [program, "encrypt", "--key-text", "-", "message", "-o", output])
    os.close(err_w)
    prompt = b""
    deadline = time.time() + 20
    while b":" not in prompt and time.time() < deadline:
        if not select.select([err_r], [], [], 1)[0]:
            continue
        chunk = os.read(err_r, 200)
        if not chunk:
            break
        prompt += chunk
    # The prompt is out; echo goes off right before it.
    time.sleep(0.3)
    return pid, master, slave, err_r, prompt

def wait(pid, flags=0):
    deadline = time.time() + 20
    while time.time() < deadline:
        got, status = os.waitpid(pid, flags | os.WNOHANG)
        if got:
            return status
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    failures.append("the tool did not finish in 20 seconds")
    return 0

def check(what, ok):
    if not ok:
        failures.append(what)

# A line read: the ciphertext is right, the echo back.
pid, master, slave, err_r, prompt = start("typed.enc")
if b"Key text" not in prompt:
    os.kill(pid, signal.SIGKILL)
    print("FAIL: no prompt on stderr: %r" % prompt)
    sys.exit(1)
check("echo is on while the key text is asked for", not echo_on(slave))
os.write(master, key.encode() + b"\n")
status = wait(pid)
check("typed key: exit %d" % os.waitstatus_to_exitcode(status), os.waitstatus_to_exitcode(status) == 0)
check("echo not back after the line", echo_on(slave))

for sig in (signal.SIGINT, signal.SIGTERM):
    pid, master, slave, err_r, prompt = start("killed.enc")
    check("echo on before %s" % sig.name, not echo_on(slave))
    os.kill(pid, sig)
    status = wait(pid)
    check("%s did not end the tool" % sig.name, os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig)
    check("echo not back after %s" % sig.name, echo_on(slave))

pid, master, slave, err_r, prompt = start("stopped.enc")
os.kill(pid, signal.SIGTSTP)
status = wait(pid, os.WUNTRACED)
check("SIGTSTP did not stop the tool", os.WIFSTOPPED(status))
check("echo not back while stopped", echo_on(slave))
os.kill(pid, signal.SIGCONT)
time.sleep(0.5)
check("echo not off again once continued", not echo_on(slave))
os.write(master, key.encode() + b"\n")
status = wait(pid)
check("after a stop: exit %d" % os.waitstatus_to_exitcode(status), os.waitstatus_to_exitcode(status) == 0)
check("echo not back at the end", echo_on(slave))

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
EOF
    local status=$?
    [ $status -eq 0 ] || fail "the terminal checks failed: $(cat pty.log)"
    expect_same typed.enc expected.enc
    expect_same stopped.enc expected.enc
    expect_missing killed.enc
}

mounts_file_systems key_file_disk_full
case_key_file_disk_full() {
    # A key file that cannot be made on a full file system says why, in the
    # system's words, and leaves nothing behind.
    need_root
    [ -e /proc/filesystems ] && grep -qw tmpfs /proc/filesystems || skip "no tmpfs here"
    mkdir full
    mount -t tmpfs -o size=64k tmpfs full 2>mount.err || skip "mounting a tmpfs was refused: $(cat mount.err)"
    trap 'umount "$WORK/full" 2>/dev/null; rm -rf "$WORK"' EXIT
    head -c 1M /dev/zero >full/filler 2>/dev/null
    run 1 encrypt --key-file full/new.key message -o message.enc
    expect_contains err "cannot create key file 'full/new.key': No space left on device"
    expect_missing full/new.key
    expect_missing message.enc
    (cd full && expect_no_leftovers)
    umount full || fail "cannot unmount the tmpfs"
}

# A key text of a length on either side of 2^31 and 2^32 (sparse files): the
# tool refuses it before reading a byte and names the whole length, which a
# 32-bit off_t, long or size_t (i386, armhf) would have turned negative,
# wrapped to a few bytes or failed to tell at all (EOVERFLOW).
case_key_text_sizes_around_2_31_and_2_32() {
    printf 'a message\n' >message
    local size
    for size in $(((1 << 31) - 1)) $((1 << 31)) $(((1 << 32) - 1)) $((1 << 32)) $(((1 << 32) + 33)); do
        rm -f key.txt
        truncate -s "$size" key.txt || skip "no sparse files here"
        chmod 600 key.txt
        run 1 encrypt --key-text key.txt message -o message.enc
        expect_contains err "'key.txt' is too large ($size bytes): a key text is one line of 32 characters"
        expect_missing message.enc
    done
}
