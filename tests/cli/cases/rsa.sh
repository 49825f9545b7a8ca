# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Cases of cli_test.sh (sourced by it; each case_NAME function is one CTest case).
#
# RSA from the command line: keys, numbers, key files and their limits.

case_rsa() {
    run 0 rsa keygen
    for label in n e d; do
        if ! grep -qE "^$label: [0-9a-f]+\$" out; then fail "keygen printed no $label line: $(cat out)"; fi
    done
    # The key in a file: owner only, nothing on stdout, never replaced.
    run 0 rsa keygen --out key.rsa
    expect_empty out "stdout of rsa keygen --out"
    expect_mode key.rsa 600
    cp key.rsa key.copy
    run 1 rsa keygen --out key.rsa
    expect_contains err "key.rsa"
    expect_same key.rsa key.copy
    # A round trip, the number on the command line and on standard input.
    local m=48656c6c6f2c20525341
    run 0 rsa encrypt --key key.rsa "$m"
    local c
    c=$(cat out)
    if ! [[ $c =~ ^[0-9a-f]+$ ]] || [ "$c" = "$m" ]; then fail "rsa encrypt printed '$c'"; fi
    run 0 rsa decrypt --key key.rsa "$c"
    if [ "$(cat out)" != "$m" ]; then fail "rsa decrypt gave $(cat out), expected $m"; fi
    echo "0x$c" | "$PROGRAM" rsa decrypt --key key.rsa >back 2>err || fail "decrypt from stdin failed"
    if [ "$(cat back)" != "$m" ]; then fail "rsa decrypt from stdin gave $(cat back)"; fi
    # The result is m^e mod n: check it with bc where there is one.
    if command -v bc >/dev/null; then
        local n e
        n=$(sed -n 's/^n: //p' key.rsa | tr a-f A-F)
        e=$(sed -n 's/^e: //p' key.rsa | tr a-f A-F)
        local expected
        expected=$(BC_LINE_LENGTH=0 bc <<EOF | tr A-F a-f
ibase=16
define p(b, x, m) {
  auto r
  r = 1
  b = b % m
  while (x > 0) {
    if (x % 2 == 1) r = (r * b) % m
    b = (b * b) % m
    x = x / 2
  }
  return (r)
}
obase=10
p($(echo $m | tr a-f A-F), $e, $n)
EOF
)
        if [ "$expected" != "$c" ]; then fail "bc says '$expected', dazorid '$c'"; fi
    fi
    # A public key file, without d: encrypt works, decrypt is refused.
    grep -v '^d:' key.rsa >public.rsa
    run 0 rsa encrypt --key public.rsa "$m"
    if [ "$(cat out)" != "$c" ]; then fail "the public key file encrypts differently"; fi
    run 1 rsa decrypt --key public.rsa "$c"
    expect_contains err "public.rsa"
    # A number not below n, a key file that is not one, a missing file.
    run 1 rsa encrypt --key key.rsa "$(sed -n 's/^n: //p' key.rsa)"
    expect_contains err "modulus"
    printf 'n: xyz\n' >broken.rsa
    run 1 rsa encrypt --key broken.rsa 12
    expect_contains err "broken.rsa"
    run 1 rsa encrypt --key no-such.rsa 12
    expect_contains err "no-such.rsa"
    echo "not hex" | "$PROGRAM" rsa encrypt --key key.rsa >out 2>err
    [ $? -eq 1 ] || fail "a bad number on stdin is not exit 1"
    # A bad number on the command line is misuse.
    run 2 rsa encrypt --key key.rsa 12xyz
    expect_contains err "Usage: dazorid rsa encrypt"
    expect_no_leftovers
}

case_rsa_limits() {
    # n, e or d above 16384 bits is refused at once; 16384 bits are taken.
    local big16384 big16385
    big16384=8$(printf '0%.0s' $(seq 4094))
    big16385=1$(printf '0%.0s' $(seq 4095))
    printf 'n: %s1\ne: 3\n' "$big16384" >edge.rsa
    run 0 rsa encrypt --key edge.rsa 2
    if [ "$(cat out)" != 8 ]; then fail "2^3 mod n gave '$(cat out)'"; fi
    local label key
    for label in n e d; do
        key="n: ${big16384}1"$'\n'"e: 3"$'\n'"d: 3"
        key=$(sed "s/^$label: .*/$label: ${big16385}1/" <<<"$key")
        printf '%s\n' "$key" >"big-$label.rsa"
        timeout 20 "$PROGRAM" rsa decrypt --key "big-$label.rsa" 2 >out 2>err
        local status=$?
        [ $status -eq 1 ] || fail "a key with $label of 16385 bits: exit $status, expected 1"
        expect_contains err "16384 bits"
        expect_contains err "'$label'"
    done
}
