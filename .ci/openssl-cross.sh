#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fetches Debian's OpenSSL for another Linux architecture (libssl-dev and
# libssl3, one version) and unpacks it into a root of its own below DIR,
# whose path is the only line on standard output; progress goes to standard
# error.
#
#   .ci/openssl-cross.sh arm64|s390x|i386|armhf DIR
#
# The packages come through an apt configuration of our own, whose sources
# are the machine's deb entries and whose architecture is the target's, and
# are unpacked with dpkg-deb -x: neither /etc/apt nor dpkg's list of
# architectures changes, and nothing of the target lands beside the build
# machine's own libraries. The lists and the packages are kept per
# architecture below ${XDG_CACHE_HOME:-~/.cache}/dazorid32/cross/; the root
# goes where the build is, since the tests that run as an unprivileged user
# load libcrypto from it (a home folder is closed to others).
#
# Exit status 77 (with "SKIPPED: reason") when the packages cannot be had.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
exec 3>&1 1>&2

arch=${1:-}
dest=${2:-}
case "$arch" in
  arm64) triplet=aarch64-linux-gnu ;;
  s390x) triplet=s390x-linux-gnu ;;
  i386) triplet=i386-linux-gnu ;;
  armhf) triplet=arm-linux-gnueabihf ;;
  *) arch= ;;
esac
[ -n "$arch" ] && [ -n "$dest" ] || { echo "usage: $0 arm64|s390x|i386|armhf DIR" >&2; exit 2; }
cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/dazorid32/cross
say() { printf 'openssl-cross %s: %s\n' "$arch" "$*"; }

for tool in apt-get apt-cache dpkg-deb flock; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# --- a private apt configuration of the target's architecture -----------------
apt_dir=$cache/apt-$arch
export APT_CONFIG=$apt_dir/apt.conf

write_apt_config() {
  rm -rf "$apt_dir/sources.list.d"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/status"
  {
    printf 'Dir::Etc::sourcelist "%s";\n' "$apt_dir/sources.list"
    printf 'Dir::Etc::sourceparts "%s";\n' "$apt_dir/sources.list.d"
    printf 'Dir::State::lists "%s";\n' "$apt_dir/lists"
    printf 'Dir::State::status "%s";\n' "$apt_dir/status"
    printf 'Dir::Cache "%s";\n' "$apt_dir/cache"
    printf 'APT::Architecture "%s";\n' "$arch"
    printf 'APT::Architectures { "%s"; };\n' "$arch"
    # The lists live in the user's cache, which apt's unprivileged download
    # user may not be able to enter.
    printf 'APT::Sandbox::User "%s";\n' "$(id -un)"
  } >"$APT_CONFIG"
  # The machine's own entries, as they are: the same archives and keyrings.
  if [ -f /etc/apt/sources.list ]; then
    cp /etc/apt/sources.list "$apt_dir/sources.list"
  else
    : >"$apt_dir/sources.list"
  fi
  local f
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && cp "$f" "$apt_dir/sources.list.d/"
  done
  grep -qs '^[[:space:]]*\(deb[[:space:]]\|Types:.*\bdeb\b\)' \
    "$apt_dir/sources.list" "$apt_dir"/sources.list.d/* ||
    skip "no deb entries in /etc/apt to fetch the $arch packages from"
}

update_lists() {
  write_apt_config
  say "fetching the $arch package lists into $apt_dir/lists"
  apt-get -q update >"$apt_dir/update.log" 2>&1 ||
    skip "apt-get update of the $arch lists failed: $(grep -m1 '^E:' "$apt_dir/update.log" || tail -n1 "$apt_dir/update.log")"
}

candidate() { apt-cache policy "libssl-dev:$arch" 2>/dev/null | sed -n 's/^ *Candidate: *//p' | grep -v '(none)' || true; }

mkdir -p "$apt_dir"
exec 4>"$apt_dir/.lock"
flock 4
# Lists older than a day are fetched again: an archive drops the files of
# versions it no longer lists.
if [ ! -f "$APT_CONFIG" ] || ! compgen -G "$apt_dir/lists/*_Packages*" >/dev/null ||
   [ -n "$(find "$apt_dir/lists" -maxdepth 1 -name '*_Packages*' -mmin +1440 -print -quit)" ]; then
  update_lists
fi
version=$(candidate)
[ -n "$version" ] || { update_lists; version=$(candidate); }
[ -n "$version" ] || skip "the $arch package lists know no libssl-dev"

mkdir -p "$dest"
root=$(cd "$dest" && pwd)/openssl-$version-$arch
if [ -f "$root/.complete" ]; then
  say "OpenSSL $version: unpacked in $root"
  printf '%s\n' "$root" >&3
  exit 0
fi

# The packages of one version, fetched once.
debs=$cache/debs-$arch/$version
if [ ! -f "$debs/.complete" ]; then
  rm -rf "$debs"
  mkdir -p "$debs"
  if ! (cd "$debs" && apt-get -q download "libssl-dev:$arch=$version" "libssl3:$arch=$version") \
       >"$debs.log" 2>&1; then
    rm -rf "$debs"
    skip "apt-get download of libssl-dev and libssl3 $version for $arch failed: $({
      grep -m1 '^E:' "$debs.log" || tail -n1 "$debs.log"; } |
      sed -E 's#[a-z]+://[^ ]+#<archive>#g; s#\[IP: [^]]*\]##')"
  fi
  : >"$debs/.complete"
fi

stage=$root.tmp
rm -rf "$stage"
mkdir -p "$stage"
for deb in "$debs"/*.deb; do
  dpkg-deb -x "$deb" "$stage"
done
[ -f "$stage/usr/include/$triplet/openssl/configuration.h" ] &&
  [ -e "$stage/usr/lib/$triplet/libcrypto.so" ] ||
  { say "the packages hold no libcrypto.so or configuration.h for $triplet"; exit 1; }
rm -rf "$root"
mv "$stage" "$root"
printf '%s\n' "$version" >"$root/.complete"
say "OpenSSL $version: unpacked into $root"
printf '%s\n' "$root" >&3
