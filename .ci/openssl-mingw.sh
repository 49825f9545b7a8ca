#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds OpenSSL's libcrypto as a Windows DLL from Debian's own OpenSSL
# source package and prints the prefix that holds it (bin/, lib/, include/,
# LICENSE.txt) as the only line on standard output; progress goes to standard
# error.
#
#   .ci/openssl-mingw.sh x64     libcrypto-3-x64.dll for x86_64-w64-mingw32
#   .ci/openssl-mingw.sh x86     libcrypto-3.dll for i686-w64-mingw32
#
# Each build is cached per OpenSSL version and architecture below
# ${XDG_CACHE_HOME:-~/.cache}/dazorid32/windows/. The source comes through an
# apt configuration of our own (its source entries are deb-src twins of the
# machine's deb entries, its package lists are under the cache), so the
# machine's apt sources and lists stay as they were.
#
# Needs the MinGW-w64 cross compiler of the architecture, dpkg-dev (for
# dpkg-source), make, perl and patch; the caller installs them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
exec 3>&1 1>&2

arch=${1:-}
case "$arch" in
  x64) triplet=x86_64-w64-mingw32 target=mingw64 dll=libcrypto-3-x64.dll ;;
  x86) triplet=i686-w64-mingw32 target=mingw dll=libcrypto-3.dll ;;
  *) echo "usage: $0 x64|x86" >&2; exit 2 ;;
esac
cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/dazorid32/windows
jobs=${DAZORID32_JOBS:-$(cores)}
say() { printf 'openssl-mingw %s: %s\n' "$arch" "$*"; }

for tool in "$triplet-gcc-posix" "$triplet-strip" dpkg-source make perl patch apt-get flock; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# --- a private apt configuration for apt-get source ----------------------------
apt_dir=$cache/apt
export APT_CONFIG=$apt_dir/apt.conf

write_apt_config() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  {
    printf 'Dir::Etc::sourcelist "%s";\n' "$apt_dir/sources.list"
    printf 'Dir::Etc::sourceparts "%s";\n' "$apt_dir/sources.list.d"
    printf 'Dir::State::lists "%s";\n' "$apt_dir/lists"
    printf 'Dir::Cache "%s";\n' "$apt_dir/cache"
    # The lists live in the user's cache, which apt's unprivileged download
    # user may not be able to enter.
    printf 'APT::Sandbox::User "%s";\n' "$(id -un)"
  } >"$APT_CONFIG"
}

# One deb-src stanza for each deb entry of this release, deb822 and one-line
# files alike, with the same archive and keyring.
write_source_entries() {
  local codename
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  local out=$apt_dir/sources.list.d/deb-src.sources
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v rel="$codename" '
        function flush() {
          if (n && keep && isdeb) { for (i = 1; i <= n; i++) print lines[i]; print "" }
          n = 0; keep = 0; isdeb = 0
        }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]*#/ { next }
        {
          line = $0
          if (tolower($1) == "types:") {
            for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
            line = "Types: deb-src"
          }
          if (tolower($1) == "suites:")
            for (i = 2; i <= NF; i++) if ($i == rel || index($i, rel "-") == 1) keep = 1
          if (tolower($1) == "enabled:" && tolower($2) == "no") isdeb = 0
          lines[++n] = line
        }
        END { flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v rel="$codename" '
        $1 == "deb" {
          i = 2
          if ($2 ~ /^\[/) { opts = ""; while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) break; i++ }; i++ }
          else opts = ""
          uri = $i; suite = $(i + 1)
          if (suite != rel && index(suite, rel "-") != 1) next
          comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
          o = opts; gsub(/^ *\[ *| *\] *$/, "", o)
          print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite
          print "Components:" comps
          if (o ~ /signed-by=/) { sub(/.*signed-by=/, "", o); sub(/ .*/, "", o); print "Signed-By: " o }
          print ""
        }' "$f"
    done
  } >"$out"
  [ -s "$out" ]
}

update_lists() {
  write_apt_config
  write_source_entries || skip "no deb entries of this release in /etc/apt to derive source entries from"
  say "fetching the source package lists into $apt_dir/lists"
  apt-get -q update >"$apt_dir/update.log" 2>&1 ||
    skip "apt-get update of the source lists failed: $(grep -m1 '^E:' "$apt_dir/update.log" || tail -n1 "$apt_dir/update.log")"
}

source_versions() {
  apt-cache madison openssl 2>/dev/null |
    awk -F'|' '$3 ~ /Sources/ { gsub(/ /, "", $2); print $2 }' | sort -u -V -r
}

# The architectures may be built at once; they share the lists.
mkdir -p "$apt_dir"
exec 4>"$apt_dir/.lock"
flock 4
[ -f "$APT_CONFIG" ] && compgen -G "$apt_dir/lists/*_Sources*" >/dev/null || update_lists
versions=$(source_versions)
[ -n "$versions" ] || { update_lists; versions=$(source_versions); }
[ -n "$versions" ] || skip "the source lists know no openssl source package"

# --- the build ---------------------------------------------------------------------
compiler=$("$triplet-gcc-posix" -dumpversion)

prefix_of() { printf '%s/openssl-%s-%s-gcc%s' "$cache" "$1" "$triplet" "$compiler"; }

# Newest first: a cached build is taken as it is; otherwise the first version
# whose source downloads is built (a mirror may list a version whose files it
# no longer carries).
mkdir -p "$cache"
work=$(mktemp -d "$cache/openssl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
version=
for v in $versions; do
  if [ -f "$(prefix_of "$v")/.complete" ]; then
    say "OpenSSL $v: cached in $(prefix_of "$v")"
    printf '%s\n' "$(prefix_of "$v")" >&3
    exit 0
  fi
  if (cd "$work" && apt-get -q source --download-only "openssl=$v") >"$work/source.log" 2>&1; then
    version=$v
    break
  fi
  say "no source for openssl $v: $({ grep -m1 '^E:' "$work/source.log" || tail -n1 "$work/source.log"; } |
    sed -E 's#[a-z]+://[^ ]+#<archive>#g; s#\[IP: [^]]*\]##')"
  rm -f "$work"/openssl_*
done
[ -n "$version" ] || skip "apt-get source openssl failed for every version offered"
prefix=$(prefix_of "$version")
exec 4>&-

say "OpenSSL $version: building $dll with $jobs jobs"
(cd "$work" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
src=$work/src

# Debian's pic.patch makes the 32-bit x86 assembler take its addresses through
# the GOT, which COFF cannot represent (BFD_RELOC_386_GOTPC); Windows code
# needs no such indirection, so the 32-bit build goes without the patch.
if [ "$arch" = x86 ] && [ -f "$src/debian/patches/pic.patch" ]; then
  (cd "$src" && patch -R -p1 -s <debian/patches/pic.patch) ||
    { say "reversing debian/patches/pic.patch failed"; exit 1; }
fi

opts=("$target" shared no-tests --prefix=/ --libdir=lib "--cross-compile-prefix=$triplet-")
# Releases before 3.2 have no no-docs switch; the DLL target builds no
# documentation either way.
sed -n '/^my @disablables = (/,/^ *);/p' "$src/Configure" | grep -q '"docs"' && opts+=(no-docs)
# The compiler's runtime is linked in so that the DLL needs only system DLLs:
# a libgcc or winpthread DLL beside it would be one more file for every
# deployment to carry, and one more that a caller's own copy could shadow.
if ! (cd "$src" &&
      CC=gcc-posix LDFLAGS=-static-libgcc \
        ./Configure "${opts[@]}" >"$work/configure.log" 2>&1 &&
      make build_generated >"$work/make.log" 2>&1 &&
      make -j"$jobs" "$dll" >>"$work/make.log" 2>&1); then
  tail -n 40 "$work/configure.log" "$work/make.log" 2>/dev/null
  say "the OpenSSL cross-build failed"
  exit 1
fi

stage=$prefix.tmp
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include"
cp "$src/$dll" "$stage/bin/"
"$triplet-strip" --strip-unneeded "$stage/bin/$dll"
cp "$src/libcrypto.dll.a" "$stage/lib/"
cp -R "$src/include/openssl" "$stage/include/"
rm -f "$stage"/include/openssl/*.in
cp "$src/LICENSE.txt" "$stage/LICENSE.txt"
rm -rf "$prefix"
mv "$stage" "$prefix"
printf '%s\n' "$version" >"$prefix/.complete"
say "OpenSSL $version: built into $prefix"
printf '%s\n' "$prefix" >&3
