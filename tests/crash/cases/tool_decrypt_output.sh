# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# decrypt -o: the plaintext must be there whole after exit 0.
source "$(dirname "${BASH_SOURCE[0]}")/tool_common.sh"

crash_setup() {
    tool_state
    "$DAZORID" encrypt --key-text "$CRASH_STATE/key.txt" "$CRASH_STATE/plain" \
        -o "$CRASH_STATE/cipher"
}

crash_run() {
    "$DAZORID" decrypt --key-text "$CRASH_STATE/key.txt" "$CRASH_STATE/cipher" -o "$1/plain"
}

crash_names() {
    echo plain
}

crash_check() {
    cmp -s "$1/plain" "$CRASH_STATE/plain" || { echo "plain is not the plaintext" >&2; return 1; }
}
