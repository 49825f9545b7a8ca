# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by scripts/ and every CI leg. It offers:
#   step NAME COMMAND...     run one named step, print its time, pass its status on
#   skip REASON              print "SKIPPED: REASON" and end the leg with 77
#   as_root COMMAND...       run as root: directly, or through sudo -n (never asks)
#   is_root                  true when running as root
#   ensure_packages PKG...   install the Debian packages not installed yet;
#                            returns 1 with a reason on stderr when it cannot
#   need_packages PKG...     ensure_packages, or skip the leg with the reason
#   want_packages PKG...     ensure_packages, or go on without them
#   cores                    number of usable processors
#   parallel_on_every_core   builds and tests of cmake --workflow on every core
#   skipped_tests DIR        the tests of DIR's last ctest run that skipped, and why
#   count_tests LOG          the tests that a leg's log shows run, failed, skipped
#   build_googletest ...     GoogleTest cross-built for a target, cached (sets gtest_prefix)
#   DAZORID32_TEST_TOOLS     the packages of the programs the tests call
# The repository root is in $DAZORID32_ROOT, and the caller's working
# directory is moved there, so every path in the legs is relative to it.

DAZORID32_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$DAZORID32_ROOT" || exit 1

# Programs the test suite calls beside the build: oracles (openssl, bc), the
# tool tests' probes (strace, GNU time, setpriv and prlimit from util-linux,
# mkfs.vfat), the power-cut tests' file systems (mkfs.ext4, losetup, mount),
# the manual-page check (mandoc), the licence-line check, which asks git
# for the tracked files, setfacl for the key files' ACL cases (acl) and the
# terminal driver of the key-text prompt case (python3) and the modern tool
# of README's recipe that moves data off triple DES (age), and the linter of
# the shell scripts (shellcheck), and the layout check of the sources
# (clang-format). Without one, its
# tests skip, so the legs install them with want_packages.
# shellcheck disable=SC2034  # read by the legs that source this file
DAZORID32_TEST_TOOLS=(openssl bc strace time util-linux dosfstools e2fsprogs mount mandoc git acl python3 age shellcheck clang-format)

# 77 is what CTest and automake call a skip; scripts/check counts it apart
# from a pass.
readonly DAZORID32_SKIP=77

skip() {
  echo "SKIPPED: $*"
  exit "$DAZORID32_SKIP"
}

is_root() { [ "$(id -u)" -eq 0 ]; }

as_root() {
  if is_root; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo -n "$@"
  else
    echo "as_root: not root and no sudo to run: $*" >&2
    return 1
  fi
}

cores() { nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2; }

# parallel_on_every_core: the presets' workflows (cmake --workflow) take their
# parallelism from the environment, builds and tests alike; a caller's own
# setting stays.
parallel_on_every_core() {
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(cores)}
  export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(cores)}
}

# step NAME COMMAND...: the time is printed whether the step passes or not,
# so a slow failure shows where the time went.
step() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "--- $name"
  "$@" || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "--- $name: $((SECONDS - start)) s"
  else
    echo "--- $name: FAILED (exit $rc) after $((SECONDS - start)) s"
  fi
  return "$rc"
}

_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# A virtual package (several providers, or one) is satisfied by whatever
# provides it, which dpkg-query does not know by that name.
_provided() {
  dpkg-query -W -f='${Provides}\n' 2>/dev/null | tr ',' '\n' |
    sed 's/^ *//; s/ .*//' | grep -qxF "$1"
}

# apt-cache knows the package (real or virtual with a candidate).
_known() {
  apt-cache show --no-all-versions "$1" >/dev/null 2>&1 ||
    apt-cache showpkg "$1" 2>/dev/null | sed -n '/^Reverse Provides:/,$p' | grep -q .
}

_apt() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 \
      -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@"
}

ensure_packages() {
  local missing=() package
  for package in "$@"; do
    _installed "$package" || _provided "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "cannot install ${missing[*]}: no apt-get on this system" >&2
    return 1
  fi
  if ! is_root && ! { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }; then
    echo "cannot install ${missing[*]}: not root, and sudo -n is not allowed" >&2
    return 1
  fi
  # The package lists are fetched only when there are none yet or one of the
  # packages is unknown to them; an up-to-date machine is not touched.
  local update=0
  compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null || update=1
  if [ "$update" -eq 0 ]; then
    for package in "${missing[@]}"; do
      _known "$package" || { update=1; break; }
    done
  fi
  echo "installing: ${missing[*]}"
  if [ "$update" -eq 1 ]; then
    _apt update >/dev/null || { echo "apt-get update failed" >&2; return 1; }
  fi
  if ! _apt install --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "apt-get install ${missing[*]} failed" >&2
    return 1
  fi
}

# want_packages PKG...: ensure_packages, but a leg goes on without them; the
# tests that need one then skip and say so.
want_packages() {
  ensure_packages "$@" || echo "going on without them; the tests that need them skip"
}

need_packages() {
  local why
  # stdout goes on to the log, stderr becomes the reason of the skip
  { why=$(ensure_packages "$@" 2>&1 1>&3 3>&-); } 3>&1 ||
    skip "$(printf '%s\n' "${why:-could not install $*}" | tail -n 1)"
}

# build_googletest CACHE TRIPLET CXX TOOLCHAIN JOBS [CMAKE_ARG...]: GoogleTest
# from the build machine's sources (/usr/src/googletest) cross-built with
# the toolchain file TOOLCHAIN, installed under CACHE once per GoogleTest
# version, target and compiler version. Sets gtest_prefix to the install.
gtest_prefix=
build_googletest() {
  local cache=$1 triplet=$2 cxx=$3 toolchain=$4 jobs=$5 version compiler gwork
  shift 5
  version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
  compiler=$("$cxx" -dumpversion)
  gtest_prefix=$cache/googletest-$version-$triplet-gcc$compiler
  if [ -f "$gtest_prefix/.complete" ]; then
    echo "GoogleTest $version for $triplet: cached in $gtest_prefix"
    return 0
  fi
  echo "GoogleTest $version for $triplet: building into $gtest_prefix"
  mkdir -p "$cache"
  gwork=$(mktemp -d "$cache/googletest-build.XXXXXX")
  rm -rf "$gtest_prefix"
  if ! { cmake -S /usr/src/googletest -B "$gwork" "$@" \
           -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
           -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
           >"$gwork.log" 2>&1 &&
         cmake --build "$gwork" -j"$jobs" >>"$gwork.log" 2>&1 &&
         cmake --install "$gwork" >>"$gwork.log" 2>&1; }; then
    tail -n 40 "$gwork.log"
    rm -rf "$gwork" "$gwork.log" "$gtest_prefix"
    echo "the GoogleTest cross-build for $triplet failed"
    return 1
  fi
  rm -rf "$gwork" "$gwork.log"
  printf '%s\n' "$version" >"$gtest_prefix/.complete"
}

# skipped_tests BUILD_DIR: one line "SKIPPED test NAME: REASON" for each test
# of the last ctest run there that skipped itself. CTest counts a test that
# exits with its skip code as passed in its log, so the reason is read from
# the test's own output: a "SKIPPED: reason" line, or GoogleTest's "Skipped"
# line followed by the reason.
skipped_tests() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; gtest = 0; next }
    /^\[  SKIPPED \] / { next }
    /SKIPPED: / { sub(/.*SKIPPED: /, ""); print "SKIPPED test " name ": " $0; next }
    gtest { print "SKIPPED test " name ": " $0; gtest = 0; next }
    /: Skipped$/ { gtest = 1 }
  ' "$log"
}

# count_tests LOG: "RUN FAILED SKIPPED" over the ctest runs in LOG, from
# CTest's own summaries. CTest counts a test that skipped itself as passed
# in its percentage line and lists it as "(Skipped)" under the tests that
# did not run.
count_tests() {
  awk '
    /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ { total += $9; failed += $4; next }
    /^[ \t]*[0-9]+ - .* \(Skipped\)$/ { skipped++ }
    END { printf "%d %d %d\n", total, failed, skipped }
  ' "$1"
}
