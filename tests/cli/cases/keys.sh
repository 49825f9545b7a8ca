# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).
#
# Files of keys: the trust rules on the file actually read, the file that
# encrypt makes, keys that load but are weaker than they look, RSA key files.

# An RSA key file with d, as 'rsa keygen' writes it, and its public half.
make_rsa_keys() {  # PRIVATE PUBLIC
    "$PROGRAM" rsa keygen -o "$1" || fail "rsa keygen -o $1 failed"
    grep -v '^d:' "$1" >"$2"
}

# call_number CALL COMMAND...: the number of the system call CALL as the
# program of COMMAND makes it (a 32-bit program has numbers of its own), by
# strace; the last such call is the program's, not a wrapper's before it.
call_number() {
    strace -f -n -e trace="$1" -o /dev/stdout "${@:2}" 2>/dev/null </dev/null |
        sed -n "s/^[0-9]* *\\[ *\\([0-9]*\\)\\] $1(.*/\\1/p" | tail -n 1
}

# held_in PID NUMBER: waits until the program that the tracer PID started
# sits in the system call NUMBER, as /proc shows it while strace holds it
# there; false when the program ended, or after 60 s.
held_in() {
    [ -n "$2" ] || return 1
    local i child
    for ((i = 0; i < 1200; i++)); do
        for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
            [ "$(cut -d' ' -f1 "/proc/$child/syscall" 2>/dev/null)" = "$2" ] && return 0
        done
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

case_key_planted_race() {
    # Another user plants a key file of theirs, writable by all, in a shared
    # directory at the moment the tool is held: before encrypt's first look
    # at the name, and just before genkey -k gives a new key file its name.
    # Whatever the moment, the planted keys are refused, nothing is
    # encrypted, and the planted file stays as it is.
    need_root
    not_sanitized "strace's delays and a sanitizer's start-up make the moments unreliable"
    command -v strace >/dev/null || skip "needs strace to hold the tool at a system call"
    strace -o /dev/null -e trace=getpid -e inject=getpid:delay_enter=1:when=1 true 2>/dev/null ||
        skip "this strace cannot delay system calls (-e inject=...:delay_enter)"
    [ -r "/proc/$$/task/$$/children" ] ||
        skip "no /proc/PID/task/TID/children here to find the program that strace holds"
    open_work_to_nobody
    mkdir -m 1777 shared
    base64 -d <"$KEY_B" >planted.bin
    chmod 644 planted.bin
    # The system call to hold, and its filter: the tool's first open of the
    # name, and the link that gives a new key file its name; then the
    # command held there and what it must say.
    local entry moment command said
    for entry in "openat -P shared/app.key|encrypt --key-file shared/app.key -o secret.enc message|are not used" \
                 "linkat|genkey --key-file shared/app.key|exists already"; do
        moment=${entry%%|*} command=${entry#*|}
        said=${command#*|} command=${command%|*}
        rm -f shared/app.key secret.enc
        local call=${moment%% *} filter='' number=''
        [ "$moment" != "$call" ] && filter=${moment#* }
        # The same command on a name of its own tells the call's number.
        rm -rf probe && mkdir probe
        # shellcheck disable=SC2086
        number=$(call_number "$call" "$PROGRAM" ${command//shared\//probe/})
        # shellcheck disable=SC2086
        strace -f -o /dev/null $filter -e trace="$call" \
            -e inject="$call":delay_enter=3000000:when=1 \
            "$PROGRAM" $command >out 2>err &
        local tool=$!
        # The key is planted once the tool is seen held in the call, not
        # after a guess at how long it takes to get there.
        held_in "$tool" "$number" || fail "moment $call: the tool was never seen held in $call (${number:-no number})"
        as_nobody sh -c 'cp planted.bin shared/app.key && chmod 666 shared/app.key' ||
            fail "moment $call: nobody could not plant a key file"
        wait $tool
        local status=$?
        if [ $status -eq 0 ]; then
            fail "moment $call: $command took a key file that another user planted (exit 0)"
        elif [ $status -ne 1 ]; then
            fail "moment $call: exit $status, expected 1"
        fi
        expect_contains err "shared/app.key"
        expect_contains err "$said"
        expect_missing secret.enc
        if [ "$(stat -c %u shared/app.key)" != $NOBODY ]; then
            fail "moment $call: the planted file was replaced"
        fi
    done
}

case_key_fifo_of_another_user() {
    # Whatever is opened by name is judged, not regular files alone: another
    # user's FIFO in a shared directory would hand over that user's keys,
    # and is refused. The caller's own FIFO and a descriptor's name are the
    # caller's, and are used.
    need_root
    open_work_to_nobody
    mkdir -m 1777 shared
    cp "$KEY_B" theirs.txt
    make_rsa_keys theirs.rsa theirs-public.rsa
    chmod 644 theirs.txt theirs.rsa theirs-public.rsa
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    as_nobody mkfifo shared/kt shared/rk || fail "nobody could not make FIFOs in shared"
    # Each writer ends when the tool has read its FIFO, or at its timeout
    # when the tool never opens it.
    local -a forms=(
        "kt|theirs.txt|encrypt --key-text shared/kt message -o x.enc|key text shared/kt"
        "kt|theirs.txt|decrypt --key-text shared/kt expected.enc -o x.dec|key text shared/kt"
        "rk|theirs-public.rsa|rsa encrypt -k shared/rk 5|RSA key file shared/rk"
        "rk|theirs.rsa|rsa decrypt -k shared/rk 5|RSA key file shared/rk"
    )
    local form
    for form in "${forms[@]}"; do
        local fifo=${form%%|*} rest=${form#*|}
        local source=${rest%%|*} rest=${rest#*|}
        local command=${rest%%|*} name=${rest#*|}
        # shellcheck disable=SC2016 # the inner shell expands them
        as_nobody timeout 20 sh -c 'cat "$1" >"$2"' sh "$source" "shared/$fifo" &
        local writer=$!
        # shellcheck disable=SC2086
        timeout 20 "$PROGRAM" $command >out 2>err
        local status=$?
        wait $writer
        [ $status -eq 1 ] || fail "$command with another user's FIFO: exit $status, expected 1"
        expect_contains err "$name belongs to another user"
        expect_empty out "stdout of $command with another user's FIFO"
        expect_missing x.enc
        expect_missing x.dec
    done
    # The caller's own FIFO, closed to others, and a descriptor's name.
    mkfifo -m 600 mine
    cat "$KEY_A" >mine &
    local writer=$!
    timeout 20 "$PROGRAM" encrypt --key-text mine message -o mine.enc >out 2>err ||
        fail "encrypt with the caller's own FIFO failed: $(cat err)"
    wait $writer
    expect_empty err "stderr with the caller's own FIFO"
    expect_same mine.enc expected.enc
    "$PROGRAM" encrypt --key-text /dev/fd/3 message -o fd.enc 3<"$KEY_A" 2>err ||
        fail "encrypt --key-text /dev/fd/3 failed: $(cat err)"
    expect_same fd.enc expected.enc
}

case_key_device_or_kernel_file() {
    # A device that every user may write is refused as such a file is, and
    # files of /proc and /sys are never keys: what they show, other
    # processes shape (a process's command line).
    posix_only "devices, /proc and /sys are POSIX"
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    local -a forms=(
        "encrypt --key-text /dev/null message -o x.enc|key text /dev/null may be changed by every user"
        "rsa encrypt -k /dev/null 5|RSA key file /dev/null may be changed by every user"
        "decrypt --key-text /proc/$$/cmdline expected.enc -o x.dec|key text /proc/$$/cmdline is a file of the kernel's"
        "rsa decrypt -k /proc/self/environ 5|RSA key file /proc/self/environ is a file of the kernel's"
    )
    if [ -n "${DAZORID32_EMULATOR:-}" ]; then
        echo "SKIPPED part of $CASE: /proc/self/cmdline, which $DAZORID32_EMULATOR answers from a copy of its own"
    else
        forms+=("encrypt --key-text /proc/self/cmdline message -o x.enc|key text /proc/self/cmdline is a file of the kernel's"
                "encrypt --key-file /proc/self/cmdline message -o x.enc|key file /proc/self/cmdline is a file of the kernel's")
    fi
    local sys found=
    for sys in /sys/kernel/uevent_seqnum /sys/kernel/profiling /sys/power/state; do
        if [ -f "$sys" ] && [ -r "$sys" ]; then
            forms+=("encrypt --key-text $sys message -o x.enc|key text $sys is a file of the kernel's")
            found=$sys
            break
        fi
    done
    [ -n "$found" ] || echo "SKIPPED part of $CASE: no readable file of /sys here"
    local form
    for form in "${forms[@]}"; do
        local command=${form%%|*} text=${form#*|}
        # shellcheck disable=SC2086
        run 1 $command
        expect_contains err "$text"
        expect_empty out "stdout of $command"
        expect_missing x.enc
        expect_missing x.dec
    done
}

case_key_readable_by_all() {
    # Keys in a file of root's that every user may read are no secret, and
    # its bytes may be someone else's: refused for any other user. Shared
    # with the user's group only, they are used with a warning; a public
    # RSA key may be read by all. The caller's own such file only warns
    # (case_key_rights).
    need_root
    open_work_to_nobody
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    cp "$KEY_A" root.txt
    make_key_file root.bin
    make_rsa_keys root.rsa root-public.rsa
    local mode
    for mode in 644 604 444; do
        chmod $mode root.txt root.bin root.rsa root-public.rsa
        local form
        for form in "encrypt --key-text root.txt message|key text root.txt" \
                    "decrypt --key-file root.bin expected.enc|key file root.bin" \
                    "rsa decrypt -k root.rsa 5|RSA key file root.rsa"; do
            local command=${form%%|*} name=${form#*|}
            # shellcheck disable=SC2086
            as_nobody "$PROGRAM" $command >out 2>err
            local status=$?
            [ $status -eq 1 ] || fail "nobody: $command with root's $mode: exit $status, expected 1"
            expect_contains err "$name belongs to root and may be read by every user (access rights $mode)"
            expect_empty out "stdout of nobody's $command with root's $mode"
        done
        as_nobody "$PROGRAM" rsa encrypt -k root-public.rsa 5 >out 2>err ||
            fail "nobody cannot use root's public key of access rights $mode: $(cat err)"
        expect_empty err "stderr with root's public key of access rights $mode"
    done
    chgrp $NOBODY root.txt root.bin root.rsa
    chmod 640 root.txt root.bin root.rsa
    as_nobody "$PROGRAM" encrypt --key-text root.txt message >out 2>err ||
        fail "nobody cannot use root's key text shared with its group: $(cat err)"
    expect_same out expected.enc
    expect_contains err "warning: key text root.txt may be read by others: its group"
    as_nobody "$PROGRAM" decrypt --key-file root.bin expected.enc >out 2>err ||
        fail "nobody cannot use root's key file shared with its group: $(cat err)"
    expect_same out message
    as_nobody "$PROGRAM" rsa decrypt -k root.rsa 5 >out 2>err ||
        fail "nobody cannot use root's RSA key shared with its group: $(cat err)"
    expect_contains err "warning: RSA key file root.rsa may be read by others: its group"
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
        "g::rw,m::r|0|may be read by others: its group"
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
        expect_contains err "key file key.bin $text"
        run "$status" decrypt --key-file key.bin expected.enc -o out.dec
        expect_contains err "key file key.bin $text"
        run "$status" encrypt --key-text key.txt message -o out.enc
        expect_contains err "key text key.txt $text"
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
    # encrypt never makes a key file: a mistyped name must not decide which
    # keys protect the data. It refuses, makes nothing and says how to make
    # one; genkey -k makes it, announced with its name and what losing it
    # means, and never replaces a file.
    local spelling
    for spelling in -k --key-file --key-f; do
        run 1 encrypt "$spelling" app.kye message -o message.enc
        expect_contains err "key file app.kye does not exist"
        expect_contains err "'dazorid genkey -k app.kye' makes a new one"
        expect_missing app.kye
        expect_missing message.enc
        run 1 encrypt "$spelling" app.kye message
        expect_empty out "stdout of encrypt without its key file"
        expect_missing app.kye
    done
    run 0 genkey -k app.key
    expect_contains err "made the new key file app.key"
    expect_contains err "lost"
    expect_empty out "stdout of genkey -k"
    expect_size app.key 24
    expect_mode app.key 600
    cp app.key app.copy
    run 1 genkey --key-file app.key
    expect_contains err "app.key exists already"
    expect_same app.key app.copy
    if posix_part "a dangling symbolic link as key file (Wine shows no links)"; then
        ln -s gone.key link.key
        run 1 genkey -k link.key
        expect_contains err "symbolic link"
        expect_missing gone.key
    fi
    # genkey -k writes no key line: -o is for that.
    run 2 genkey -k other.key -o other.txt
    expect_missing other.key
    expect_missing other.txt
    # An existing key file is used without a word.
    run 0 encrypt --key-file app.key message -o message.enc
    expect_empty err "stderr of encrypt with an existing key file"
    run 0 decrypt -k app.key message.enc -o message.dec
    expect_empty err "stderr of decrypt"
    expect_same message.dec message
    expect_no_leftovers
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
    OPENSSL_CONF=$PWD/broken-random.cnf run 1 genkey --key-file new.key
    expect_contains err "new.key"
    expect_contains err "the random source failed"
    expect_missing new.key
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
        expect_contains err "RSA key file key.rsa may be changed by every user"
        expect_empty out "stdout with a key others may change"
    done
    chmod 644 key.rsa public.rsa
    run 0 rsa decrypt -k key.rsa "$c"
    expect_contains err "warning: RSA key file key.rsa may be read by others"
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
    # terminal has its echo back on every way out: the line read, every
    # signal that ends the tool (those of its cleanup list: SIGINT, SIGTERM,
    # SIGALRM, SIGUSR1, SIGVTALRM, a real-time one), and a stop (SIGTSTP)
    # with echo off again once continued. Echo goes off before the prompt
    # is written and back on before the tool goes on after a stop, and the
    # prompt is written again then: the checks wait for the prompt.
    posix_only "needs a POSIX pseudo-terminal"
    command -v python3 >/dev/null || skip "needs python3 to drive a pseudo-terminal"
    run 0 encrypt --key-text "$KEY_A" message -o expected.enc
    DAZORID=$PROGRAM KEY_LINE=$(cat "$KEY_A") python3 - >pty.log 2>&1 <<'EOF'
import os, pty, select, signal, sys, termios, time

program, key = os.environ["DAZORID"], os.environ["KEY_LINE"]
failures = []
# Signals that end the tool, SIGINT the one that always restored the echo.
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGALRM, signal.SIGUSR1, signal.SIGVTALRM,
          signal.SIGRTMIN + 3)

def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)

def start(output):
    master, slave = pty.openpty()
    err_r, err_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        # A group of its own that is not orphaned, so that SIGTSTP stops it.
        os.setpgid(0, 0)
        for sig in ENDING + (signal.SIGTSTP,):
            signal.signal(sig, signal.SIG_DFL)
        os.dup2(slave, 0)
        os.dup2(err_w, 2)
        os.closerange(3, 256)
        os.execv(program, [program, "encrypt", "--key-text", "-", "message", "-o", output])
    os.close(err_w)
    return pid, master, slave, err_r, read_prompt(err_r)

# Reads standard error up to the end of a prompt (its last colon), or for
# at most 20 seconds.
def read_prompt(err_r):
    prompt = b""
    deadline = time.time() + 20
    while not prompt.endswith(b": ") and time.time() < deadline:
        if not select.select([err_r], [], [], 1)[0]:
            continue
        chunk = os.read(err_r, 200)
        if not chunk:
            break
        prompt += chunk
    return prompt

class Expired(Exception):
    pass

def expired(*_):
    raise Expired()

# Waits for the tool to end (or stop), for at most 20 seconds.
def wait(pid, flags=0):
    signal.signal(signal.SIGALRM, expired)
    signal.alarm(20)
    try:
        return os.waitpid(pid, flags)[1]
    except Expired:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        failures.append("the tool did not finish in 20 seconds")
        return 0
    finally:
        signal.alarm(0)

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

for sig in ENDING:
    name = "signal %d" % sig
    pid, master, slave, err_r, prompt = start("killed.enc")
    check("no prompt before %s: %r" % (name, prompt), b"Key text" in prompt)
    check("echo on before %s" % name, not echo_on(slave))
    os.kill(pid, sig)
    status = wait(pid)
    check("%s did not end the tool" % name, os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig)
    check("echo not back after %s" % name, echo_on(slave))

pid, master, slave, err_r, prompt = start("stopped.enc")
os.kill(pid, signal.SIGTSTP)
status = wait(pid, os.WUNTRACED)
check("SIGTSTP did not stop the tool", os.WIFSTOPPED(status))
check("echo not back while stopped", echo_on(slave))
os.kill(pid, signal.SIGCONT)
again = read_prompt(err_r)
check("no prompt again once continued: %r" % again, b"Key text" in again)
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
    run 1 genkey --key-file full/new.key
    expect_contains err "cannot create key file full/new.key: No space left on device"
    expect_missing full/new.key
    (cd full && expect_no_leftovers)
    umount full || fail "cannot unmount the tmpfs"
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
    seeded_bytes 10 103 >short.key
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
        expect_contains err "warning: key file key.bin"
        expect_same out.enc expected.enc
        run 0 encrypt --key-text key.txt message -o out.enc
        expect_contains err "warning: key text key.txt"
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
        expect_contains err "key.txt is too large ($size bytes): a key text is one line of 32 characters"
        expect_missing message.enc
    done
}
