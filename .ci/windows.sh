#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Windows leg: for x64 and for x86, cross-builds dazorid32.dll with MinGW-w64
# against OpenSSL's libcrypto DLL (made by .ci/openssl-mingw.sh from Debian's
# own OpenSSL source), checks its export and import tables, and runs the unit
# tests and the C callers of the DLL under Wine.
#
#   .ci/windows.sh            both architectures
#   .ci/windows.sh x64|x86    one of them
#
# The 32-bit Wine needs the i386 architecture in dpkg, which brings i386
# libraries in step with their amd64 twins; scripts/check runs this leg last
# for that reason. A leg that cannot get its tools is skipped (exit 77).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x64 x86)
jobs=$(cores)
cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/dazorid32/windows
generator=()

# --- tools ------------------------------------------------------------------
common_tools() {
  need_packages dpkg-dev make perl patch cmake ninja-build googletest
  command -v ninja >/dev/null && generator=(-G Ninja)
  return 0
}

arch_tools() { # arch
  case $1 in
    x64)
      need_packages g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
                    binutils-mingw-w64-x86-64 wine64 ;;
    x86)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386 || skip "cannot add the i386 architecture for the 32-bit Wine"
      fi
      need_packages g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
                    binutils-mingw-w64-i686 wine32:i386 ;;
  esac
}

triplet_of() { case $1 in x64) echo x86_64-w64-mingw32 ;; x86) echo i686-w64-mingw32 ;; esac; }
toolchain_of() {
  case $1 in
    x64) echo "$DAZORID32_ROOT/cmake/toolchain-mingw-w64.cmake" ;;
    x86) echo "$DAZORID32_ROOT/cmake/toolchain-mingw-w64-i686.cmake" ;;
  esac
}
# The CMake presets of each architecture, and their build folders.
preset_of() { case $1 in x64) echo windows ;; x86) echo windows-x86 ;; esac; }
build_of() { case $1 in x64) echo "$DAZORID32_ROOT/build-win" ;; x86) echo "$DAZORID32_ROOT/build-win32" ;; esac; }
# Debian's loaders: wine64 for 64-bit programs, wine for 32-bit ones, each
# with its own server (the wine wrapper would probe for the other first).
wine_of() { case $1 in x64) echo /usr/lib/wine/wine64 ;; x86) echo /usr/lib/wine/wine ;; esac; }
wineserver_of() {
  local server
  case $1 in x64) server=/usr/lib/wine/wineserver64 ;; x86) server=/usr/lib/wine/wineserver32 ;; esac
  [ -x "$server" ] || server=/usr/lib/wine/wineserver
  echo "$server"
}

# --- OpenSSL ----------------------------------------------------------------
openssl_prefix=
openssl_for() { # arch
  local rc=0
  openssl_prefix=$(bash "$DAZORID32_ROOT/.ci/openssl-mingw.sh" "$1") || rc=$?
  [ "$rc" -ne 77 ] || skip "no libcrypto DLL for $1 (see the lines above)"
  [ "$rc" -eq 0 ]
}

# --- GoogleTest -------------------------------------------------------------
gtest_for() { # arch
  local triplet
  triplet=$(triplet_of "$1")
  build_googletest "$cache" "$triplet" "$triplet-g++-posix" "$(toolchain_of "$1")" "$jobs" "${generator[@]}"
}

# --- Wine ---------------------------------------------------------------------
# A throw-away prefix per architecture: nothing of an earlier run or of the
# user's own Wine set-up leaks in, and no display is needed. The build already
# runs programs under Wine (GoogleTest's test discovery), so it comes first.
prefixes=()
stop_wine() {
  local entry
  for entry in "${prefixes[@]}"; do
    WINEPREFIX=${entry#*:} "${entry%%:*}" -k >/dev/null 2>&1 || true
    rm -rf "${entry#*:}"
  done
}
trap stop_wine EXIT

start_wine() { # arch
  local server
  server=$(wineserver_of "$1")
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/dazorid32-wine-$1.XXXXXX")
  prefixes+=("$server:$WINEPREFIX")
  # -all also hides Wine's own start-up errors (WINEDEBUG=fixme-all shows
  # them): with address-space randomization Wine now and then cannot map its
  # shared user data and exits 1 before the program runs, which is why every
  # run of Wine here goes through setarch -R (see the toolchain file).
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ "$1" = x86 ]; then export WINEARCH=win32; else export WINEARCH=win64; fi
  unset DISPLAY WAYLAND_DISPLAY
  setarch -R "$(wine_of "$1")" wineboot -i >/dev/null 2>&1 || true
  "$server" -w || true
}

# --- the library ----------------------------------------------------------------
build_for() { # arch
  local build
  build=$(build_of "$1")
  mkdir -p "$build"
  # gtest_prefix: set by build_googletest (lib.sh), in the GoogleTest step.
  # shellcheck disable=SC2154
  cmake --preset "$(preset_of "$1")" "${generator[@]}" \
    -DOPENSSL_ROOT_DIR="$openssl_prefix" -DCMAKE_PREFIX_PATH="$gtest_prefix" \
    -DDAZORID32_WINE="$(wine_of "$1")" >"$build/configure.log" 2>&1 || {
      cat "$build/configure.log"; echo "configuring $build failed"; return 1; }
  cmake --build --preset "$(preset_of "$1")" -j "$jobs"
}

test_for() { # arch
  ctest --preset "$(preset_of "$1")" -j "$jobs"
}

# --- the package ------------------------------------------------------------------
# The ZIP is unpacked into a Wine prefix of its own, the C callers are built
# from nothing but its headers and import libraries (the MSVC .lib for one,
# the MinGW .dll.a for the other) and run from its bin/ folder, where the
# loader finds both DLLs next to the programs. No WINEPATH points anywhere.
package_for() { # arch
  local build triplet zip unpacked bin flags
  build=$(build_of "$1")
  triplet=$(triplet_of "$1")
  cmake --build --preset "$(preset_of "$1")" --target dazorid32_zip >/dev/null
  zip=$(ls "$build"/dazorid32-*-win*.zip)
  echo "package: $zip"
  start_wine "$1"
  unpacked=$WINEPREFIX/drive_c
  (cd "$unpacked" && cmake -E tar xf "$zip")
  unpacked=$(ls -d "$unpacked"/dazorid32-*)
  bin=$unpacked/bin
  flags=(-std=c99 -O2 -Wall -Wextra -Werror -DOPENSSL_SUPPRESS_DEPRECATED
         -I"$unpacked/include" -static -static-libgcc)
  "$triplet-gcc-posix" "${flags[@]}" "$DAZORID32_ROOT/tests/windows/ordinals.c" \
    "$unpacked/lib/dazorid32.lib" "$unpacked/lib/libcrypto.dll.a" -o "$bin/ordinals.exe"
  # The driver's -lmsvcrt finds the UCRT import library first (see tests/windows/CMakeLists.txt).
  mkdir -p "$build/package-ucrt"
  cp "$("$triplet-gcc-posix" -print-file-name=libucrt.a)" "$build/package-ucrt/libmsvcrt.a"
  "$triplet-gcc-posix" "${flags[@]}" -D_UCRT -D__MSVCRT_VERSION__=0x0E00 -L"$build/package-ucrt" \
    "$DAZORID32_ROOT/tests/windows/ucrt_consumer.c" \
    "$unpacked/lib/libdazorid32.dll.a" "$unpacked/lib/libcrypto.dll.a" -o "$bin/ucrt_consumer.exe"
  local wine status=0
  wine=$(wine_of "$1")
  mkdir -p "$WINEPREFIX/drive_c/scratch"
  (cd "$bin" && setarch -R env -u WINEPATH "$wine" ordinals.exe 'C:\scratch') || status=1
  (cd "$bin" && setarch -R env -u WINEPATH "$wine" ucrt_consumer.exe 500 6) || status=1
  if [ -f "$bin/dazorid.exe" ]; then
    (cd "$bin" && setarch -R env -u WINEPATH "$wine" dazorid.exe demo) || status=1
  fi
  return "$status"
}

step "common tools" common_tools
step "test tools" want_packages "${DAZORID32_TEST_TOOLS[@]}"
for arch in "${arches[@]}"; do
  case $arch in x64|x86) ;; *) echo "no such architecture: $arch (x64 or x86)" >&2; exit 2 ;; esac
  step "$arch: tools" arch_tools "$arch"
  step "$arch: libcrypto DLL" openssl_for "$arch"
  step "$arch: Wine prefix" start_wine "$arch"
  step "$arch: GoogleTest" gtest_for "$arch"
  step "$arch: build" build_for "$arch"
  step "$arch: tests under Wine" test_for "$arch"
  step "$arch: package in a clean Wine prefix" package_for "$arch"
done
