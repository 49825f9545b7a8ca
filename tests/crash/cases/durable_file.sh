# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# A file put in place by the durable-file module, through either of its
# callers: the key file that DESede_get_key creates on a first call
# (CRASH_CALLER=key), or an output made new or replacing an older one
# (CRASH_CALLER=new, replace). The caller uses the file as soon as the call
# returns (it has encrypted with the new keys, or told its user the output
# is written), so after a power cut the name must hold exactly what the call
# reported, and no temporary name may come back.
#
# Needs CRASH_DURABLE (tests/crash/durable_call.cpp). CRASH_CREATION forces
# one way of creating the file (named, rename, exclusive, noproc; see
# durable_call.cpp); CRASH_COMPETITOR=1 lets another writer take the name
# just before the call that would give the file its name.

crash_file() {
  case $CRASH_CALLER in
    key) echo keys.bin ;;
    *) echo out ;;
  esac
}

crash_setup() {
  [ "$CRASH_CALLER" != replace ] || printf 'an older file\n' >"$1/$(crash_file)"
}

crash_run() {
  "$CRASH_DURABLE" "$CRASH_CALLER" "$1/$(crash_file)" "${CRASH_CREATION:-unnamed}" \
    ${CRASH_COMPETITOR:+competitor} >"$CRASH_STATE/reported"
}

crash_names() {
  crash_file
}

crash_check() {
  local file found
  file=$1/$(crash_file)
  if grep -q 'Key error' "$CRASH_STATE/reported"; then
    echo "the call already reported: $(cat "$CRASH_STATE/reported")" >&2
    return 1
  fi
  if [ "$CRASH_CALLER" = key ]; then
    local size
    size=$(stat -c %s "$file") || return 1
    [ "$size" -eq 24 ] || { echo "$(crash_file) holds $size bytes" >&2; return 1; }
    found=$("$CRASH_DURABLE" key "$file") || return 1
  else
    found=$("$CRASH_DURABLE" digest "$file") || return 1
  fi
  [ "$found" = "$(cat "$CRASH_STATE/reported")" ] || {
    echo "$(crash_file) holds other bytes than the call reported: [$found], reported [$(cat "$CRASH_STATE/reported")], $(od -An -tx1 "$file" | tr -d '\n')" >&2
    return 1
  }
}
