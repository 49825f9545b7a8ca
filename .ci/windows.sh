#!/usr/bin/env bash
# Windows leg: cross-builds dazorid32.dll with MinGW-w64 against a static
# libcrypto made from the distribution's own OpenSSL source, checks its export
# table, and runs the unit tests and a C caller of the DLL under Wine.
#
# Skips (exit 77) only when the tools or the OpenSSL source cannot be had from
# the package manager; once they are there, every failure fails the leg.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${DAZORID32_WIN_BUILD:-$root/build-win}
cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/dazorid32
jobs=$(nproc)
triplet=x86_64-w64-mingw32

say() { printf 'windows: [%4ss] %s\n' "$SECONDS" "$*"; }
skip() { say "SKIPPED: $*"; exit 77; }

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi; }
apt_quiet() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@"; }

# --- tools ------------------------------------------------------------------
# Debian's wine64 is run directly: the wine wrapper would look for a 32-bit
# Wine first and complain on every start.
wine_bin=
find_wine() {
  wine_bin=$(command -v wine64 || true)
  [ -n "$wine_bin" ] || { [ -x /usr/lib/wine/wine64 ] && wine_bin=/usr/lib/wine/wine64; }
  [ -n "$wine_bin" ]
}
wineserver_bin() {
  local sibling
  sibling=$(dirname "$wine_bin")/wineserver64
  if [ -x "$sibling" ]; then printf '%s' "$sibling"; else command -v wineserver; fi
}

tools_present() {
  command -v $triplet-g++-posix && command -v $triplet-gcc-posix &&
    command -v $triplet-objdump && find_wine && command -v dpkg-source &&
    command -v make && command -v perl && command -v cmake &&
    [ -f /usr/src/googletest/CMakeLists.txt ]
} >/dev/null

ensure_tools() {
  tools_present && { find_wine; return 0; }
  say "installing the cross toolchain, Wine and the GoogleTest sources"
  if ! { apt_quiet update >/dev/null &&
         apt_quiet install --no-install-recommends \
           g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
           wine64 dpkg-dev make perl cmake ninja-build googletest >/dev/null; }; then
    skip "the MinGW-w64 toolchain or Wine could not be installed with apt-get"
  fi
  tools_present || skip "the MinGW-w64 toolchain or Wine is still missing after apt-get"
  find_wine
}

# --- OpenSSL source ---------------------------------------------------------
# Source packages are usually not enabled. A deb-src twin of each configured
# entry of this release is written to a file of our own, so the archive in use
# stays the one the machine was set up with.
src_list=/etc/apt/sources.list.d/dazorid32-deb-src.sources

enable_deb_src() {
  local codename
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  local tmp
  tmp=$(mktemp)
  {
    # deb822 files: copy each stanza whose Suites belong to this release,
    # turning its Types into deb-src.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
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
    # One-line files: deb [opts] URI suite components...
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
  } >"$tmp"
  if [ ! -s "$tmp" ]; then rm -f "$tmp"; return 1; fi
  as_root install -m 0644 "$tmp" "$src_list"
  rm -f "$tmp"
}

# The cache is keyed by the OpenSSL version. Every version apt offers is
# tried from the newest down: a cached build is used as it is, otherwise the
# first source that downloads is built (a mirror may list a version whose
# source files it does not carry).
openssl_versions() {
  apt-cache madison openssl 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' |
    sort -u -V -r
}

# Enabled already when our file is there from an earlier run or the machine
# has source entries of its own; then no second apt-get update is spent.
src_enabled=0
if [ -f "$src_list" ] ||
   grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  src_enabled=1
fi

fetch_source() { # version dir
  local log=$2/apt-source.log
  (cd "$2" && apt-get -q source --download-only "openssl=$1") >"$log" 2>&1 && return 0
  if [ "$src_enabled" -eq 0 ]; then
    src_enabled=1
    if enable_deb_src && apt_quiet update >/dev/null 2>&1; then
      (cd "$2" && apt-get -q source --download-only "openssl=$1") >"$log" 2>&1 && return 0
    fi
  fi
  say "no source for openssl $1: $({ grep -m1 '^E:' "$log" || tail -n1 "$log"; } |
    sed -E 's#[a-z]+://[^ ]+#<archive>#g')"
  rm -f "$2"/openssl_* 2>/dev/null
  return 1
}

openssl_prefix=
work=
ensure_openssl() {
  local versions
  versions=$(openssl_versions)
  if [ -z "$versions" ]; then
    apt_quiet update >/dev/null || skip "apt-get update failed; no OpenSSL source to build"
    versions=$(openssl_versions)
    [ -n "$versions" ] || skip "apt knows no OpenSSL version for this release"
  fi
  mkdir -p "$cache"
  local version=
  work=$(mktemp -d "$cache/openssl-build.XXXXXX")
  # The half-built tree never outlives the script, success or not.
  trap 'rm -rf "$work"' EXIT
  for v in $versions; do
    openssl_prefix=$cache/openssl-mingw64-$v
    if [ -f "$openssl_prefix/.complete" ]; then
      say "OpenSSL $v for $triplet: cached in $openssl_prefix"
      rm -rf "$work"; trap - EXIT
      return 0
    fi
    if fetch_source "$v" "$work"; then version=$v; break; fi
  done
  [ -n "$version" ] || skip "apt-get source openssl failed for every version offered"
  say "OpenSSL $version for $triplet: building into $openssl_prefix ($jobs jobs)"
  (cd "$work" && dpkg-source -x --no-check ./*.dsc src >/dev/null)

  local opts=(mingw64 no-shared no-tests "--prefix=$openssl_prefix" "--cross-compile-prefix=$triplet-")
  # Releases before 3.2 have no no-docs switch; build_libs makes no
  # documentation either way.
  sed -n '/^my @disablables = (/,/^ *);/p' "$work/src/Configure" | grep -q '"docs"' &&
    opts+=(no-docs)
  (cd "$work/src" &&
    CC=gcc-posix CXX=g++-posix ./Configure "${opts[@]}" >"$work/configure.log" 2>&1 &&
    make -j"$jobs" build_libs >"$work/make.log" 2>&1) || {
      tail -n 40 "$work/configure.log" "$work/make.log" 2>/dev/null
      say "the OpenSSL cross-build failed"; exit 1; }

  local stage=$openssl_prefix.tmp
  rm -rf "$stage"
  mkdir -p "$stage/lib" "$stage/include"
  cp "$work/src/libcrypto.a" "$stage/lib/"
  cp -R "$work/src/include/openssl" "$stage/include/"
  rm -f "$stage"/include/openssl/*.in
  rm -rf "$openssl_prefix"
  mv "$stage" "$openssl_prefix"
  printf '%s\n' "$version" >"$openssl_prefix/.complete"
  rm -rf "$work"
  trap - EXIT
}

# --- GoogleTest -------------------------------------------------------------
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
toolchain=$root/cmake/toolchain-mingw-w64.cmake

gtest_prefix=
ensure_gtest() {
  local version compiler
  version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
  compiler=$($triplet-g++-posix -dumpversion)
  gtest_prefix=$cache/googletest-mingw64-$version-gcc$compiler
  if [ -f "$gtest_prefix/.complete" ]; then
    say "GoogleTest $version for $triplet: cached in $gtest_prefix"
    return 0
  fi
  say "GoogleTest $version for $triplet: building into $gtest_prefix"
  local gwork
  gwork=$(mktemp -d "$cache/googletest-build.XXXXXX")
  rm -rf "$gtest_prefix"
  if ! { cmake -S /usr/src/googletest -B "$gwork" "${generator[@]}" \
           -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
           -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
           >"$gwork.log" 2>&1 &&
         cmake --build "$gwork" -j"$jobs" >>"$gwork.log" 2>&1 &&
         cmake --install "$gwork" >>"$gwork.log" 2>&1; }; then
    tail -n 40 "$gwork.log"
    rm -rf "$gwork" "$gwork.log" "$gtest_prefix"
    say "the GoogleTest cross-build failed"; exit 1
  fi
  rm -rf "$gwork" "$gwork.log"
  printf '%s\n' "$version" >"$gtest_prefix/.complete"
}

# --- the library -------------------------------------------------------------
build_library() {
  say "configuring $build"
  mkdir -p "$build"
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DOPENSSL_ROOT_DIR="$openssl_prefix" -DCMAKE_PREFIX_PATH="$gtest_prefix" \
    -DDAZORID32_WARNINGS_AS_ERRORS=ON -DDAZORID32_BUILD_TESTS=ON \
    -DDAZORID32_BUILD_TOOLS=OFF -DDAZORID32_BUILD_BENCH=OFF -DDAZORID32_BUILD_EXAMPLES=OFF \
    -DDAZORID32_INSTALL=OFF -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/bin" \
    -DDAZORID32_WINE="$wine_bin" >"$build/configure.log" 2>&1 || {
      cat "$build/configure.log"; say "configuring failed"; exit 1; }
  say "building with $jobs jobs"
  cmake --build "$build" -j"$jobs"
}

# --- Wine -----------------------------------------------------------------------
# The build already runs programs under Wine (GoogleTest's test discovery), so
# the prefix is set up first. A throw-away prefix: nothing of an earlier run
# or of the user's own Wine set-up leaks in, and no display is needed.
start_wine() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/dazorid32-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  local server
  server=$(wineserver_bin)
  # shellcheck disable=SC2064 # the paths are fixed now
  trap "'$server' -k >/dev/null 2>&1 || true; rm -rf '$WINEPREFIX'" EXIT
  say "starting $wine_bin in $WINEPREFIX"
  "$wine_bin" wineboot -i >/dev/null 2>&1 || true
  "$server" -w || true
}

run_tests() {
  say "running the tests under Wine"
  # Programs left out of the Windows build register a *_NOT_BUILT test.
  (cd "$build" && ctest --output-on-failure -j"$jobs" -E '_NOT_BUILT$' --timeout 600)
}

ensure_tools
ensure_openssl
start_wine
ensure_gtest
build_library
run_tests
say "passed"
