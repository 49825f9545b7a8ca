# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# genkey --key-file, then encrypt under the new key file: the key file must
# survive once genkey said it was made, or the ciphertext (kept outside the
# image) is lost for good.
source "$(dirname "${BASH_SOURCE[0]}")/tool_common.sh"

crash_setup() {
    tool_state
}

crash_run() {
    "$DAZORID" genkey --key-file "$1/keys.bin" &&
        "$DAZORID" encrypt --key-file "$1/keys.bin" "$CRASH_STATE/plain" -o "$CRASH_STATE/cipher"
}

crash_names() {
    echo keys.bin
}

crash_check() {
    "$DAZORID" decrypt --key-file "$1/keys.bin" "$CRASH_STATE/cipher" -o "$CRASH_STATE/back" ||
        return 1
    cmp -s "$CRASH_STATE/back" "$CRASH_STATE/plain" ||
        { echo "the key file does not decrypt the ciphertext" >&2; return 1; }
}
