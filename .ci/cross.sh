#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross leg: for 64-bit Arm (arm64), big-endian IBM Z (s390x), 32-bit x86
# (i386) and 32-bit Arm with hardware floating point (armhf), cross-builds
# the library, the tool and the tests with Debian's crossbuild-essential
# compilers against the target's own OpenSSL (fetched and unpacked by
# .ci/openssl-cross.sh, no dpkg architecture added) and a GoogleTest built for
# the target, then runs the whole suite under qemu's user mode; i386 runs on
# the build machine's own processor instead, started by its loader from the
# sysroot (see cmake/toolchain-linux-common.cmake), and so also runs the
# gigabyte cases (label large) that the emulated targets leave out.
#
#   .ci/cross.sh                          all four architectures
#   .ci/cross.sh arm64|s390x|i386|armhf   one of them (or several)
#
# The power-cut tests run the build machine's own shutdown helper around the
# emulated calls. What cannot work under the emulator skips with its reason.
# A leg that cannot get its tools or the target's packages is skipped (exit 77).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 s390x i386 armhf)
jobs=$(cores)
cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/dazorid32/cross
generator=()
launcher=()

# --- tools ------------------------------------------------------------------
common_tools() {
  need_packages cmake ninja-build gcc googletest libcli11-dev qemu-user
  want_packages ccache
  command -v ninja >/dev/null && generator=(-G Ninja)
  # Compiled objects are kept between runs on the same machine.
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  return 0
}

triplet_of() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    s390x) echo s390x-linux-gnu ;;
    i386) echo i686-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
  esac
}
toolchain_of() { echo "$DAZORID32_ROOT/cmake/toolchain-$(triplet_of "$1").cmake"; }
build_of() { echo "$DAZORID32_ROOT/build-$1"; }

arch_tools() { # arch
  need_packages "crossbuild-essential-$1"
}

# --- the build machine's shutdown helper --------------------------------------
fs_shutdown=
host_helper() {
  fs_shutdown=$DAZORID32_ROOT/build-cross-host/fs_shutdown
  mkdir -p "$(dirname "$fs_shutdown")"
  cc -std=c99 -O2 -Wall -Wextra -Werror "$DAZORID32_ROOT/tests/crash/fs_shutdown.c" -o "$fs_shutdown"
}

# --- OpenSSL ----------------------------------------------------------------
openssl_root=
openssl_for() { # arch
  local rc=0
  openssl_root=$(bash "$DAZORID32_ROOT/.ci/openssl-cross.sh" "$1" "$DAZORID32_ROOT/build-cross-host") || rc=$?
  [ "$rc" -ne 77 ] || skip "no OpenSSL packages for $1 (see the lines above)"
  [ "$rc" -eq 0 ]
}

# --- GoogleTest -------------------------------------------------------------
gtest_for() { # arch
  local triplet
  triplet=$(triplet_of "$1")
  build_googletest "$cache" "$triplet" "$triplet-g++" "$(toolchain_of "$1")" "$jobs" "${generator[@]}" "${launcher[@]}"
}

# --- the library, the tool and the tests ----------------------------------------
build_for() { # arch
  local build fresh=()
  build=$(build_of "$1")
  mkdir -p "$build"
  # A new OpenSSL version is a new root: what CMake found in the old one goes.
  if [ -f "$build/CMakeCache.txt" ] &&
     ! grep -qF "OPENSSL_CRYPTO_LIBRARY:FILEPATH=$openssl_root/" "$build/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  # gtest_prefix: set by build_googletest (lib.sh), in the GoogleTest step.
  # shellcheck disable=SC2154
  cmake --preset "$1" "${fresh[@]}" "${generator[@]}" "${launcher[@]}" \
    -DDAZORID32_TARGET_ROOT="$openssl_root" -DCMAKE_PREFIX_PATH="$gtest_prefix" \
    -DDAZORID32_FS_SHUTDOWN="$fs_shutdown" >"$build/configure.log" 2>&1 || {
      cat "$build/configure.log"; echo "configuring $build failed"; return 1; }
  cmake --build --preset "$1" -j "$jobs"
}

# The programs say what they were built for, so that a build that quietly
# fell back to the build machine's compiler cannot pass for the target's.
check_target() { # arch
  local machine
  case $1 in
    arm64) machine=AArch64 ;;
    s390x) machine="IBM S/390" ;;
    i386) machine="Intel 80386" ;;
    armhf) machine=ARM ;;
  esac
  local library
  library=$(find "$(build_of "$1")/src" -name 'libdazorid32.so.*' -type f | head -n 1)
  [ -n "$library" ] || { echo "no libdazorid32.so in $(build_of "$1")/src"; return 1; }
  LC_ALL=C readelf -h "$library" | grep -q "Machine: *$machine" ||
    { echo "$library is not built for $1:"; readelf -h "$library" | grep Machine; return 1; }
  # Debian's armhf is the hard-float ABI; a soft-float library would load
  # nowhere there.
  if [ "$1" = armhf ] && ! LC_ALL=C readelf -h "$library" | grep -q 'hard-float ABI'; then
    echo "$library is not built for the hard-float ABI:"; readelf -h "$library" | grep Flags; return 1
  fi
  echo "$library: $machine"
}

test_for() { # arch
  ctest --preset "$1" -j "$jobs"
}

step "common tools" common_tools
step "test tools" want_packages "${DAZORID32_TEST_TOOLS[@]}"
step "build machine's shutdown helper" host_helper
for arch in "${arches[@]}"; do
  case $arch in
    arm64|s390x|i386|armhf) ;;
    *) echo "no such architecture: $arch (arm64, s390x, i386 or armhf)" >&2; exit 2 ;;
  esac
  step "$arch: tools" arch_tools "$arch"
  step "$arch: OpenSSL packages" openssl_for "$arch"
  step "$arch: GoogleTest" gtest_for "$arch"
  step "$arch: build" build_for "$arch"
  step "$arch: target check" check_target "$arch"
  # under qemu, or for i386 on the processor itself (toolchain-linux-common.cmake)
  step "$arch: tests" test_for "$arch"
  skipped_tests "$(build_of "$arch")" | sed "s/^SKIPPED test /SKIPPED test $arch: /"
done
