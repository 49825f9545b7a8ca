# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# encrypt -o: a new ciphertext file, then one that replaces an older one.
# After exit 0 the ciphertext must be there whole, and the old one gone.
source "$(dirname "${BASH_SOURCE[0]}")/tool_common.sh"

crash_setup() {
    tool_state
    printf 'an older ciphertext\n' >"$1/old.enc"
}

crash_run() {
    "$DAZORID" encrypt --key-text "$CRASH_STATE/key.txt" "$CRASH_STATE/plain" -o "$1/new.enc" &&
        "$DAZORID" encrypt --key-text "$CRASH_STATE/key.txt" "$CRASH_STATE/plain" -o "$1/old.enc"
}

crash_names() {
    echo new.enc
    echo old.enc
}

crash_check() {
    check_decrypts "$1/new.enc" && check_decrypts "$1/old.enc"
}
