# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Shared by the tool's power-cut cases: a key and a plaintext kept outside
# the image, in $CRASH_STATE. Needs DAZORID (the tool) and DAZORID_KEY_TEXT
# (a fixed key text).
# shellcheck source=../../support/seeded_bytes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/seeded_bytes.sh"

tool_state() {
    install -m 600 "$DAZORID_KEY_TEXT" "$CRASH_STATE/key.txt"
    seeded_bytes 100000 110 >"$CRASH_STATE/plain"
}

# check_decrypts FILE: FILE is the whole ciphertext of the plaintext.
check_decrypts() {
    "$DAZORID" decrypt --key-text "$CRASH_STATE/key.txt" "$1" -o "$CRASH_STATE/back" 2>&1 ||
        return 1
    cmp -s "$CRASH_STATE/back" "$CRASH_STATE/plain" ||
        { echo "$1 does not decrypt to the plaintext" >&2; return 1; }
}
