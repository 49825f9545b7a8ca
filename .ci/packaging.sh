#!/usr/bin/env bash
# Packaging leg: proves from the outside that an installed dazorid32 can be
# used the way applications use it.
#
#  1. Build the library and tool, install them under a private prefix chosen at
#     install time, and check the layout (SONAME links, header, tool, package
#     files).
#  2. Build examples/c against that prefix once through pkg-config and once
#     through find_package in its own CMake project (examples/cpp too), check
#     the CMake package's version rules, load the library with dlopen, and run
#     all of them.
#  3. Build a second tree for /usr, make the Debian package with CPack, install
#     it with dpkg -i, repeat the consumers against the system directories and
#     remove the package again.
#
# Run as root on Debian from anywhere: bash .ci/packaging.sh. Installs what it
# is missing with apt-get. Exits non-zero at the first failure. Set
# DAZORID32_PACKAGING_KEEP=1 to keep its work directory, and
# DAZORID32_PACKAGING_CMAKE_ARGS for extra configure options of both builds.
set -euo pipefail

started=$(date +%s)
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$src/.ci/lib.sh"
work=$(mktemp -d /tmp/dazorid32-packaging.XXXXXX)
jobs=$(nproc 2>/dev/null || echo 2)
passed=0
current=""
package_installed_here=0

finish() {
  local rc=$?
  if [[ $package_installed_here == 1 ]]; then
    dpkg --purge dazorid32 >/dev/null 2>&1 || echo "packaging: could not remove the dazorid32 package" >&2
  fi
  if [[ ${DAZORID32_PACKAGING_KEEP:-0} == 1 ]]; then
    echo "packaging: work directory kept: $work"
  else
    rm -rf "$work"
  fi
  local elapsed=$(( $(date +%s) - started ))
  if [[ $rc == "$DAZORID32_SKIP" ]]; then
    :
  elif [[ $rc == 0 ]]; then
    echo "packaging: wall time ${elapsed}s"
    echo "packaging: $passed passed, 0 failed"
  else
    echo "packaging: FAILED in step '${current}' after ${elapsed}s"
    echo "packaging: $passed passed, 1 failed"
  fi
  exit "$rc"
}
trap finish EXIT

# step NAME COMMAND...: runs one check, counts it, stops the leg when it fails.
step() {
  current=$1
  shift
  echo "--- $current"
  local t0=$SECONDS
  "$@"
  passed=$((passed + 1))
  echo "    ok ($((SECONDS - t0))s)"
}

fail() {
  echo "error: $*" >&2
  return 1
}

# --- Tools ------------------------------------------------------------------------

ensure_packages_as_root() {
  [[ $EUID == 0 ]] || skip "needs root: the leg installs its own Debian package with dpkg -i"
  ensure_packages cmake make g++ libssl-dev libcli11-dev pkg-config dpkg-dev file binutils
}

configure_and_build() { # DIR CMAKE-ARGS...
  local dir=$1
  shift
  # shellcheck disable=SC2086 # extra options are meant to split
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
      -DDAZORID32_BUILD_TESTS=OFF -DDAZORID32_BUILD_BENCH=OFF \
      -DDAZORID32_BUILD_EXAMPLES=OFF -DDAZORID32_BUILD_FUZZ=OFF "$@" \
      ${DAZORID32_PACKAGING_CMAKE_ARGS:-} >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; return 1; }
}

# --- Checks on an installed tree ----------------------------------------------

# check_layout PREFIX LIBDIR BUILD: the files an install must leave behind.
check_layout() {
  local prefix=$1 libdir=$2 build=$3
  local major
  major=$(sed -n 's/^CMAKE_PROJECT_VERSION_MAJOR:STATIC=//p' "$build/CMakeCache.txt")
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  local lib=$libdir/libdazorid32.so

  [[ -f $lib.$version && ! -L $lib.$version ]] || fail "no library file $lib.$version"
  [[ $(readlink "$lib.$major") == "libdazorid32.so.$version" ]] || fail "$lib.$major is no link to the library"
  [[ $(readlink "$lib") == "libdazorid32.so.$major" ]] || fail "$lib is no link to the SONAME"
  objdump -p "$lib.$version" | grep -E "SONAME +libdazorid32\.so\.$major\$" >/dev/null \
    || fail "the library's SONAME is not libdazorid32.so.$major"
  cmp -s "$prefix/include/dazorid32.h" "$src/include/dazorid32.h" || fail "header missing or different"
  [[ -f $libdir/pkgconfig/dazorid32.pc ]] || fail "no pkg-config file"
  local f
  for f in dazorid32-config.cmake dazorid32-config-version.cmake dazorid32-targets.cmake; do
    [[ -f $libdir/cmake/dazorid32/$f ]] || fail "no $f"
  done
  # The tool is installed whenever the build made it, and finds the library
  # that was installed with it.
  if [[ -x $build/tools/dazorid ]]; then
    [[ -x $prefix/bin/dazorid ]] || fail "the dazorid tool was built but not installed"
    local loaded
    loaded=$(ldd "$prefix/bin/dazorid" | awk -v so="libdazorid32.so.$major" '$1 == so { print $3 }')
    [[ -n $loaded && $(realpath "$loaded") == $(realpath "$lib.$major") ]] \
      || { ldd "$prefix/bin/dazorid"; fail "the installed tool does not load the installed library"; }
    [[ $("$prefix/bin/dazorid" --version) == "$version" ]] || fail "dazorid --version is not $version"
    local key
    key=$("$prefix/bin/dazorid" genkey) || fail "dazorid genkey failed"
    [[ $key =~ ^[A-Za-z0-9+/]{32}$ ]] || fail "dazorid genkey printed '$key'"
  fi
}

# run_example PROGRAM: runs an example twice, first creating its key file and
# then reusing it; a refused key would print "Key error".
run_example() {
  local program=$1
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  local run out
  for run in create reuse; do
    out=$("$program" "$dir/example.key") || { echo "$out"; fail "$program failed ($run)"; }
    if grep -q 'Key error' <<<"$out"; then
      echo "$out"
      fail "$program refused its keys ($run)"
    fi
  done
  echo "$out" | tail -n 1
  [[ $(stat -c %s "$dir/example.key") == 24 ]] || fail "$program left no 24-byte key file"
}

# pkg_config_consumer OUT-DIR [RPATH]: the examples built with nothing but the
# flags pkg-config hands out.
pkg_config_consumer() {
  local out=$1 rpath=${2:-}
  local flags
  flags=$(pkg-config --cflags --libs dazorid32)
  echo "pkg-config --cflags --libs dazorid32: $flags"
  local link=()
  [[ -n $rpath ]] && link=("-Wl,-rpath,$rpath")
  mkdir -p "$out"
  # shellcheck disable=SC2086 # the flags are meant to split
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$out/example_c" "$src/examples/c/main.c" \
      $flags "${link[@]}"
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$out/example_cpp" "$src/examples/cpp/main.cpp" \
      $flags "${link[@]}"
  run_example "$out/example_c"
  run_example "$out/example_cpp"
}

# cmake_consumer OUT-DIR [PREFIX]: the examples as separate CMake projects.
cmake_consumer() {
  local out=$1 prefix=${2:-}
  local args=()
  [[ -n $prefix ]] && args=("-DCMAKE_PREFIX_PATH=$prefix")
  local example
  for example in c cpp; do
    cmake -S "$src/examples/$example" -B "$out/$example" "${args[@]}" >"$out.$example.log" 2>&1 \
      || { cat "$out.$example.log"; return 1; }
    cmake --build "$out/$example" -j "$jobs" >>"$out.$example.log" 2>&1 || { cat "$out.$example.log"; return 1; }
    run_example "$out/$example/dazorid32_example_$example"
  done
}

# cmake_package_versions OUT-DIR PREFIX-OR-EMPTY EXPECT-PREFIX: the version
# file accepts the same major version and refuses others.
cmake_package_versions() {
  local out=$1 prefix=$2 expect=$3
  local args=("-DEXPECT_PREFIX=$expect")
  [[ -n $prefix ]] && args+=("-DCMAKE_PREFIX_PATH=$prefix")
  local version major
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build/CMakeCache.txt")
  major=${version%%.*}
  local want
  for want in "" "$major" "$version"; do
    rm -rf "$out"
    cmake -S "$src/tests/consumers/cmake_package" -B "$out" "${args[@]}" -DWANT_VERSION="$want" \
        >"$out.log" 2>&1 || { cat "$out.log"; fail "find_package(dazorid32 $want) failed"; }
  done
  grep 'dazorid32 ' "$out.log"
  for want in "$((major + 1))" "$((major - 1)).9"; do
    rm -rf "$out"
    if cmake -S "$src/tests/consumers/cmake_package" -B "$out" "${args[@]}" -DWANT_VERSION="$want" \
        >"$out.log" 2>&1; then
      fail "find_package(dazorid32 $want) accepted version $version"
    fi
  done
}

# dlopen_consumer OUT-DIR LIBRARY: resolves every export at run time.
dlopen_consumer() {
  local out=$1 library=$2
  mkdir -p "$out"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$out/dlopen_consumer" \
      "$src/tests/consumers/dlopen_consumer.c" -ldl
  "$out/dlopen_consumer" "$library"
}

# --- Private prefix -------------------------------------------------------------

prefix=$work/prefix

install_private() {
  configure_and_build "$work/build"
  # The prefix is given only now, so the package files must follow it.
  cmake --install "$work/build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; return 1; }
  grep -qx "prefix=$prefix" "$prefix/lib/pkgconfig/dazorid32.pc" || fail "dazorid32.pc does not name $prefix"
  if grep -v "^$prefix/" "$work/build/install_manifest.txt"; then
    fail "files installed outside $prefix"
  fi
}

step "tools present" ensure_packages_as_root
step "build and install under a private prefix" install_private
step "installed layout" check_layout "$prefix" "$prefix/lib" "$work/build"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
step "pkg-config consumer (private prefix)" pkg_config_consumer "$work/pc-private" "$prefix/lib"
unset PKG_CONFIG_PATH
step "find_package consumer (private prefix)" cmake_consumer "$work/cmake-private" "$prefix"
step "CMake package versions (private prefix)" cmake_package_versions "$work/version-private" "$prefix" "$prefix"
step "dlopen consumer (private prefix)" dlopen_consumer "$work/dl-private" "$prefix/lib/libdazorid32.so.1"

# --- Debian package in the system directories --------------------------------

deb_dir=$work/deb

make_deb() {
  configure_and_build "$work/build-deb" -DCMAKE_INSTALL_PREFIX=/usr
  (cd "$work/build-deb" && cpack -G DEB -B "$deb_dir" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; return 1; }
  deb=$(echo "$deb_dir"/dazorid32_*.deb)
  [[ -f $deb ]] || fail "cpack made no dazorid32 package"
  dpkg-deb --field "$deb"
  local depends
  depends=$(dpkg-deb --field "$deb" Depends)
  local dep
  for dep in libssl-dev libssl3 libc6; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "the package does not depend on $dep: $depends"
  done
}

install_deb() {
  # A leg that was stopped half-way may have left its package behind.
  if [[ $(dpkg-query -W -f='${Status}' dazorid32 2>/dev/null) == "install ok installed" ]]; then
    echo "removing a dazorid32 package left from an earlier run"
    dpkg --purge dazorid32
  fi
  package_installed_here=1
  dpkg -i "$deb"
  [[ $(dpkg-query -W -f='${Status}' dazorid32) == "install ok installed" ]] || fail "dpkg did not install dazorid32"
}

system_libdir() {
  local multiarch
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  echo "/usr/lib/$multiarch"
}

system_layout() {
  local libdir
  libdir=$(system_libdir)
  check_layout /usr "$libdir" "$work/build-deb"
  [[ $(command -v dazorid || true) == /usr/bin/dazorid || ! -x $work/build-deb/tools/dazorid ]] \
    || fail "dazorid is not on the PATH as /usr/bin/dazorid"
  # No run path in a system install: the loader's cache finds the library.
  if [[ -x /usr/bin/dazorid ]] && objdump -p /usr/bin/dazorid | grep -E 'R(UN)?PATH' >/dev/null; then
    fail "/usr/bin/dazorid carries a run path"
  fi
  ldconfig -p | grep -F "libdazorid32.so.1 " >/dev/null || fail "the loader cache does not know libdazorid32.so.1"
}

step "Debian package" make_deb
step "dpkg -i" install_deb
step "installed layout (/usr)" system_layout
step "pkg-config consumer (/usr)" pkg_config_consumer "$work/pc-system"
step "find_package consumer (/usr)" cmake_consumer "$work/cmake-system"
step "CMake package versions (/usr)" cmake_package_versions "$work/version-system" "" /usr
step "dlopen consumer (/usr, by SONAME)" dlopen_consumer "$work/dl-system" libdazorid32.so.1

remove_deb() {
  dpkg --purge dazorid32 >/dev/null
  package_installed_here=0
  [[ ! -e /usr/include/dazorid32.h && ! -e $(system_libdir)/libdazorid32.so.1 ]] \
    || fail "files of dazorid32 are left after dpkg --purge"
}
step "dpkg --purge" remove_deb
