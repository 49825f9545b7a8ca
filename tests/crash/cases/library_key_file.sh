# SPDX-License-Identifier: Apache-2.0
# The key file that DESede_get_key creates on a first call. The caller has
# encrypted with the new keys by the time the call returns, so after a power
# cut the file must hold exactly those keys: a missing file would make the
# next call create new keys, and the ciphertext could never be decrypted.
# Needs CRASH_GET_KEY (tests/crash/get_key.cpp); CRASH_CREATION forces one
# way of creating the file (named, rename, exclusive; see get_key.cpp).

crash_run() {
  "$CRASH_GET_KEY" "$1/keys.bin" ${CRASH_CREATION:+"$CRASH_CREATION"} >"$CRASH_STATE/fingerprint"
}

crash_names() {
  echo keys.bin
}

crash_check() {
  local size
  size=$(stat -c %s "$1/keys.bin") || return 1
  [ "$size" -eq 24 ] || { echo "keys.bin holds $size bytes" >&2; return 1; }
  if grep -q 'Key error' "$CRASH_STATE/fingerprint"; then
    echo "the first call already reported: $(cat "$CRASH_STATE/fingerprint")" >&2
    return 1
  fi
  local after
  after=$("$CRASH_GET_KEY" "$1/keys.bin") || return 1
  [ "$after" = "$(cat "$CRASH_STATE/fingerprint")" ] ||
    { echo "keys.bin holds other keys than the call loaded" >&2; return 1; }
}
