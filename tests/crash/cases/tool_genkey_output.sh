# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# genkey -o and rsa keygen -o: new key files, which must hold after exit 0
# exactly the keys the calls made (copied outside the image right after).

crash_run() {
    "$DAZORID" genkey -o "$1/des.key" &&
        "$DAZORID" rsa keygen -o "$1/rsa.key" &&
        cp "$1/des.key" "$1/rsa.key" "$CRASH_STATE/"
}

crash_names() {
    echo des.key
    echo rsa.key
}

crash_check() {
    local name
    for name in des.key rsa.key; do
        cmp -s "$1/$name" "$CRASH_STATE/$name" || { echo "$name is not the key made" >&2; return 1; }
    done
}
