#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# crash_case.sh CASE_FILE
#
# Power-cut test of one call that must leave a durable file: for each round a
# fresh ext4 image on a loop device is mounted, the case's call runs in a
# directory on it, and right after the call returns the file system is shut
# down without flushing its journal (fs_shutdown). The image is then
# unmounted and mounted again, which replays the journal as the next boot
# would, and the case checks what it finds.
#
# A case file is a bash fragment that defines:
#   crash_setup DIR   optional: prepares DIR before the call (flushed to disk
#                     before the call runs)
#   crash_run DIR     the call under test; it must exit 0. What the check
#                     needs to compare with goes below $CRASH_STATE, which
#                     lies outside the image and survives the crash.
#   crash_names       prints the names DIR must hold after the crash, one a
#                     line: any other name (a temporary left behind) fails
#   crash_check DIR   exits 0 when what DIR holds is whole; says why not on
#                     standard error
#
# Environment: FS_SHUTDOWN (the helper, required), DAZORID32_CRASH_ROUNDS
# (rounds, default 5), DAZORID32_SANITIZE (set: skipped, since sanitizer
# runtimes keep their own files and timing out of the picture), and whatever
# the case itself reads.
#
# Exit status: 0 when every round kept its file, 1 when any lost it or an
# error occurred, 77 (with "SKIPPED: reason") when this machine cannot run it.
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: crash_case.sh CASE_FILE" >&2; exit 2; }
case_file=$1
case_name=$(basename "$case_file" .sh)
rounds=${DAZORID32_CRASH_ROUNDS:-5}

[ -z "${DAZORID32_SANITIZE:-}" ] || skip "sanitizer build ($DAZORID32_SANITIZE): crash tests run in the main build only"
[ "$(uname -s)" = Linux ] || skip "needs Linux loop devices and ext4"
[ "$(id -u)" -eq 0 ] || skip "needs root to attach loop devices and mount"
for tool in losetup mkfs.ext4 mount umount; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -e /dev/loop-control ] || skip "no /dev/loop-control: loop devices are not available here"
[ -x "${FS_SHUTDOWN:-}" ] || fail "FS_SHUTDOWN does not name the shutdown helper"

# shellcheck source=/dev/null
source "$case_file"
for fn in crash_run crash_names crash_check; do
  declare -F "$fn" >/dev/null || fail "$case_file defines no $fn"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/crash-$case_name.XXXXXX") || fail "no temporary directory"
image=$work/fs.img
mnt=$work/mnt
dev=
mkdir "$mnt"

detach() {
  if mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  if [ -n "$dev" ]; then losetup -d "$dev" 2>/dev/null; dev=; fi
}
trap 'detach; rm -rf "$work"' EXIT

# attach: a loop device for the image. Other programs attach devices too, so
# a device taken between the search and the attach is retried.
attach() {
  local _
  for _ in 1 2 3 4 5; do
    if dev=$(losetup --find --show "$image" 2>"$work/losetup.err"); then return 0; fi
    sleep 0.2
  done
  dev=
  return 1
}

# A long commit interval, so that the journal's periodic commit can never
# rescue, between the call's return and the shutdown, what the call itself
# did not flush.
mount_image() { mount -t ext4 -o commit=600 "$dev" "$mnt" 2>"$work/mount.err"; }

# released DEVICE: no mount namespace on the machine still holds a file
# system of DEVICE. One made elsewhere while the image was mounted (unshare
# -m, a container starting) keeps the shut-down file system alive after our
# unmount, and mounting the device again would take that one back, which
# answers every read with EIO; the next boot would not see it, so the round
# waits for it to go.
released() {
  local id
  id=$(stat -L -c '%t %T' "$1" | { read -r major minor; printf '%d:%d' "0x$major" "0x$minor"; })
  ! grep -qs -- " $id " /proc/[0-9]*/mountinfo
}
wait_released() {  # DEVICE
  local _
  for _ in $(seq 1 300); do
    released "$1" && return 0
    sleep 0.1
  done
  return 1
}

survived=0
for round in $(seq 1 "$rounds"); do
  rm -f "$image"
  truncate -s 64M "$image" || fail "cannot make a 64 MiB image in $work"
  mkfs.ext4 -q -F "$image" >/dev/null 2>"$work/mkfs.err" || fail "mkfs.ext4: $(cat "$work/mkfs.err")"
  attach || skip "no loop device could be attached: $(cat "$work/losetup.err")"
  if ! mount_image; then
    reason=$(cat "$work/mount.err")
    detach
    skip "mounting an ext4 image was refused: $reason"
  fi
  dir=$mnt/case
  export CRASH_STATE=$work/state
  rm -rf "$CRASH_STATE"
  mkdir "$dir" "$CRASH_STATE"
  if declare -F crash_setup >/dev/null; then
    crash_setup "$dir" || fail "round $round: crash_setup failed"
  fi
  # Everything before the call is on disk, so that only the call is judged.
  sync -f "$dir" || fail "round $round: sync -f failed"

  "$FS_SHUTDOWN" "$mnt" -- bash -c 'source "$1"; crash_run "$2"' crash_run "$case_file" "$dir"
  status=$?
  if [ "$status" -eq 77 ]; then
    detach
    skip "the file system could not be shut down (fs_shutdown exit 77)"
  fi
  [ "$status" -eq 0 ] || fail "round $round: the call under test failed with status $status"

  umount "$mnt" || fail "round $round: cannot unmount the shut-down file system"
  wait_released "$dev" ||
    fail "round $round: another mount namespace still holds the shut-down file system after 30 s"
  mount_image || fail "round $round: remount failed: $(cat "$work/mount.err")"

  lost=
  expected=$(crash_names | LC_ALL=C sort)
  found=$(cd "$dir" && LC_ALL=C ls -A | LC_ALL=C sort)
  if [ "$found" != "$expected" ]; then
    lost="the directory holds [$(echo $found)], expected [$(echo $expected)]"
  elif ! why=$(crash_check "$dir" 2>&1); then
    lost="check: $why"
  fi
  if [ -z "$lost" ]; then
    survived=$((survived + 1))
    echo "round $round: kept"
  else
    echo "round $round: LOST: $lost"
  fi
  detach
done

echo "$case_name: $survived of $rounds rounds kept the file whole after a power cut"
[ "$survived" -eq "$rounds" ]
