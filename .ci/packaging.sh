#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# Packaging leg: proves from the outside that an installed dazorid32 can be
# used the way applications use it, from a private prefix and from the Debian
# packages.
#
#  1. Build the library and tool, install them under a private prefix chosen at
#     install time, check the layout, and build and run the C and C++ examples
#     against it through pkg-config and through find_package.
#  2. Build libdazorid32-1, libdazorid32-dev and dazorid from debian/ with
#     dpkg-buildpackage in a copy of the tree, and run lintian on them: any
#     error or warning fails.
#  3. Install the three with dpkg -i, repeat the consumers against the system
#     directories, run `dazorid demo`, find the manual pages, purge.
#  4. Upgrade: install the single dazorid32 package of release 1.0.0, built
#     with CPack from that release's tree, then the new packages over it.
#
# The ABI is compared with its baseline in a leg of its own (.ci/abi.sh).
#
# Needs root (it installs packages); otherwise it says SKIPPED and exits 77.
# Set DAZORID32_PACKAGING_KEEP=1 to keep its work directory.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
src=$DAZORID32_ROOT

is_root || skip "needs root: the leg installs its own Debian packages with dpkg -i"

# The tree of release 1.0.0, the last one that shipped the single dazorid32
# package made by CPack; the upgrade step builds that package from it.
readonly release_1_0_0=fda3cd7968771a36b5268e6f34d6c47d52027b1f
readonly new_packages=(libdazorid32-1 libdazorid32-dev dazorid)

started=$SECONDS
work=$(mktemp -d /tmp/dazorid32-packaging.XXXXXX)
jobs=$(cores)
passed=0
skipped=0
step_skipped=0
current=""

# Purges whatever of our packages is present, including those a stopped run
# left behind; all in one call, since the ones depending on others go too.
purge_ours() {
  local present=() package
  for package in "${new_packages[@]}" dazorid32; do
    if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^[a-z][^n]'; then
      present+=("$package")
    fi
  done
  [[ ${#present[@]} == 0 ]] && return 0
  dpkg --purge "${present[@]}" >/dev/null 2>&1 || echo "packaging: could not purge ${present[*]}" >&2
}

finish() {
  local rc=$?
  purge_ours
  if [[ ${DAZORID32_PACKAGING_KEEP:-0} == 1 ]]; then
    echo "packaging: work directory kept: $work"
  else
    rm -rf "$work"
  fi
  [[ $rc == "$DAZORID32_SKIP" ]] && exit "$rc"
  echo "packaging: wall time $((SECONDS - started)) s"
  if [[ $rc == 0 ]]; then
    echo "packaging: $passed passed, 0 failed, $skipped skipped"
  else
    echo "packaging: FAILED in step '${current}'"
    echo "packaging: $passed passed, 1 failed, $skipped skipped"
  fi
  exit "$rc"
}
trap finish EXIT

# check NAME COMMAND...: one counted step. Its body runs where errexit does
# not reach, so every check in it ends the leg through fail.
check() {
  current=$1
  step_skipped=0
  step "$@"
  if [[ $step_skipped == 1 ]]; then
    skipped=$((skipped + 1))
  else
    passed=$((passed + 1))
  fi
}

fail() {
  echo "error: $*" >&2
  exit 1
}

# logged LOG COMMAND...: runs quietly, shows the log when the command fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "$* failed"; }
}

tools_present() {
  # dpkg-buildpackage refuses to start without build-essential, which a bare
  # system lacks even with a compiler installed.
  ensure_packages build-essential cmake make g++ libssl-dev libcli11-dev pkg-config dpkg-dev \
      debhelper lintian mandoc groff-base man-db file binutils apt \
    || fail "could not install the packaging tools"
  # debian/control builds decrypt's AVX-512 lanes on amd64 only.
  if [ "$(dpkg --print-architecture)" = amd64 ]; then
    ensure_packages libipsec-mb-dev || fail "could not install libipsec-mb-dev"
  fi
}

project_version() {
  sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$src/CMakeLists.txt" | head -n 1
}
version=$(project_version)
major=${version%%.*}
[[ -n $version ]] || fail "no project version in CMakeLists.txt"

configure_and_build() { # DIR CMAKE-ARGS...
  local dir=$1
  shift
  logged "$dir.configure.log" cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
      -DDAZORID32_BUILD_TOOLS=ON -DDAZORID32_BUILD_TESTS=OFF -DDAZORID32_BUILD_BENCH=OFF \
      -DDAZORID32_BUILD_EXAMPLES=OFF -DDAZORID32_BUILD_FUZZ=OFF "$@"
  logged "$dir.build.log" cmake --build "$dir" -j "$jobs"
}

# --- Checks on an installed tree ----------------------------------------------

# check_layout PREFIX LIBDIR: the files an install must leave behind.
check_layout() {
  local prefix=$1 libdir=$2
  local lib=$libdir/libdazorid32.so
  [[ -f $lib.$version && ! -L $lib.$version ]] || fail "no library file $lib.$version"
  [[ $(readlink "$lib.$major") == "libdazorid32.so.$version" ]] || fail "$lib.$major is no link to the library"
  [[ $(readlink "$lib") == "libdazorid32.so.$major" ]] || fail "$lib is no link to the SONAME"
  objdump -p "$lib.$version" | grep -E "SONAME +libdazorid32\.so\.$major\$" >/dev/null \
    || fail "the library's SONAME is not libdazorid32.so.$major"
  cmp -s "$prefix/include/dazorid32.h" "$src/include/dazorid32.h" || fail "header missing or different"
  [[ -f $libdir/pkgconfig/dazorid32.pc ]] || fail "no pkg-config file"
  [[ $(pkg-config --modversion "$libdir/pkgconfig/dazorid32.pc") == "$version" ]] \
    || fail "dazorid32.pc does not say version $version"
  local f
  for f in dazorid32-config.cmake dazorid32-config-version.cmake dazorid32-targets.cmake; do
    [[ -f $libdir/cmake/dazorid32/$f ]] || fail "no $f"
  done
  [[ -x $prefix/bin/dazorid ]] || fail "the dazorid tool is not installed"
  # The tool carries the library's core inside it: it loads no
  # libdazorid32.so and needs no run path to find one.
  if ldd "$prefix/bin/dazorid" | grep -F libdazorid32; then
    fail "the installed tool loads libdazorid32 instead of carrying its core"
  fi
  if objdump -p "$prefix/bin/dazorid" | grep -E 'R(UN)?PATH'; then
    fail "the installed tool carries a run path"
  fi
  [[ -f $prefix/share/bash-completion/completions/dazorid ]] || fail "no bash completion for dazorid installed"
  [[ $("$prefix/bin/dazorid" --version) == *"$version"* ]] || fail "dazorid --version does not say $version"
  local key
  key=$("$prefix/bin/dazorid" genkey) || fail "dazorid genkey failed"
  [[ $key =~ ^[A-Za-z0-9+/]{32}$ ]] || fail "dazorid genkey printed '$key'"
  # Every export has a page, under its own name or as a link to its family's.
  local name
  for name in $(awk '/^EXPORTS/ { on = 1; next } on && NF && $1 !~ /^;/ { print $1 }' "$src/cmake/dazorid32.def") dazorid32; do
    compgen -G "$prefix/share/man/man3/$name.3*" >/dev/null || fail "no manual page $name(3) installed"
  done
  compgen -G "$prefix/share/man/man1/dazorid.1*" >/dev/null || fail "no manual page dazorid(1) installed"
}

# run_example PROGRAM: runs an example twice, first creating its key file and
# then reusing it; a refused key would print "Key error".
run_example() {
  local program=$1 dir run out
  dir=$(mktemp -d "$work/run.XXXXXX")
  for run in create reuse; do
    out=$("$program" "$dir/example.key") || { echo "$out"; fail "$program failed ($run)"; }
    if grep -q 'Key error' <<<"$out"; then
      echo "$out"
      fail "$program refused its keys ($run)"
    fi
  done
  tail -n 1 <<<"$out"
  [[ $(stat -c %s "$dir/example.key") == 24 ]] || fail "$program left no 24-byte key file"
}

# pkg_config_consumer OUT-DIR [RPATH]: the examples built with nothing but the
# flags pkg-config hands out.
pkg_config_consumer() {
  local out=$1 rpath=${2:-} flags
  flags=$(pkg-config --cflags --libs dazorid32) || fail "pkg-config does not know dazorid32"
  echo "pkg-config --cflags --libs dazorid32: $flags"
  local link=()
  [[ -n $rpath ]] && link=("-Wl,-rpath,$rpath")
  mkdir -p "$out"
  # shellcheck disable=SC2086 # the flags are meant to split
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$out/example_c" "$src/examples/c/main.c" \
      $flags "${link[@]}" || fail "the C example does not build with pkg-config"
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$out/example_cpp" "$src/examples/cpp/main.cpp" \
      $flags "${link[@]}" || fail "the C++ example does not build with pkg-config"
  run_example "$out/example_c"
  run_example "$out/example_cpp"
}

# cmake_consumer OUT-DIR [PREFIX]: the examples as separate CMake projects.
cmake_consumer() {
  local out=$1 prefix=${2:-} example
  local args=()
  [[ -n $prefix ]] && args=("-DCMAKE_PREFIX_PATH=$prefix")
  for example in c cpp; do
    logged "$out.$example.configure.log" cmake -S "$src/examples/$example" -B "$out/$example" "${args[@]}"
    logged "$out.$example.build.log" cmake --build "$out/$example" -j "$jobs"
    run_example "$out/$example/dazorid32_example_$example"
  done
}

# cmake_package_versions OUT-DIR PREFIX-OR-EMPTY EXPECT-PREFIX: the version
# file accepts the same major version and refuses others.
cmake_package_versions() {
  local out=$1 prefix=$2 expect=$3 want
  local args=("-DEXPECT_PREFIX=$expect")
  [[ -n $prefix ]] && args+=("-DCMAKE_PREFIX_PATH=$prefix")
  for want in "" "$major" "$version"; do
    rm -rf "$out"
    cmake -S "$src/tests/consumers/cmake_package" -B "$out" "${args[@]}" -DWANT_VERSION="$want" \
        >"$out.log" 2>&1 || { cat "$out.log"; fail "find_package(dazorid32 $want) failed"; }
  done
  grep 'dazorid32 ' "$out.log" || true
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
      "$src/tests/consumers/dlopen_consumer.c" -ldl || fail "the dlopen consumer does not build"
  "$out/dlopen_consumer" "$library" || fail "the dlopen consumer failed on $library"
}

# --- Private prefix -------------------------------------------------------------

prefix=$work/prefix

install_private() {
  configure_and_build "$work/build"
  # The prefix is given only now, so the package files must follow it.
  logged "$work/install.log" cmake --install "$work/build" --prefix "$prefix"
  grep -qx "prefix=$prefix" "$prefix/lib/pkgconfig/dazorid32.pc" || fail "dazorid32.pc does not name $prefix"
  if grep -v "^$prefix/" "$work/build/install_manifest.txt"; then
    fail "files installed outside $prefix"
  fi
}

# --- Debian packages ----------------------------------------------------------------

deb_dir=$work/deb

# A copy of the tracked tree: dpkg-buildpackage writes its results beside the
# source directory and its build directory inside it.
copy_tree() { # DESTINATION
  mkdir -p "$1"
  if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$src" ls-files -z --cached --others --exclude-standard \
      | (cd "$src" && tar --null -cf - -T - 2>/dev/null) | tar -xf - -C "$1" \
      || fail "could not copy the tree"
  else
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$1" \
      || fail "could not copy the tree"
  fi
}

deb_field() { dpkg-deb --field "$deb_dir/${1}_"*.deb "$2"; }

build_debs() {
  copy_tree "$deb_dir/dazorid32-$version"
  (cd "$deb_dir/dazorid32-$version" &&
     DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/dpkg-buildpackage.log" 2>&1) \
    || { tail -n 60 "$work/dpkg-buildpackage.log"; fail "dpkg-buildpackage failed"; }
  grep -E '^(man pages|dpkg-gensymbols)' "$work/dpkg-buildpackage.log" || true
  local package
  for package in "${new_packages[@]}"; do
    compgen -G "$deb_dir/${package}_${version}-*.deb" >/dev/null || fail "no package $package $version"
  done
  # The runtime package brings only what programs need at run time; the
  # development package brings the compiler's side, OpenSSL's headers included.
  local depends
  depends=$(deb_field libdazorid32-1 Depends)
  echo "libdazorid32-1 Depends: $depends"
  grep -Eq '(^|, )libssl3( |,|$)' <<<"$depends" || fail "libdazorid32-1 does not depend on libssl3"
  ! grep -q -- '-dev' <<<"$depends" || fail "libdazorid32-1 depends on a development package"
  depends=$(deb_field libdazorid32-dev Depends)
  echo "libdazorid32-dev Depends: $depends"
  grep -Eq "(^|, )libdazorid32-1 \(= ${version}-[^)]+\)" <<<"$depends" \
    || fail "libdazorid32-dev does not depend on exactly its libdazorid32-1"
  grep -Eq '(^|, )libssl-dev( |,|$)' <<<"$depends" || fail "libdazorid32-dev does not depend on libssl-dev"
  # The tool links the library statically: what dpkg-shlibdeps finds in it
  # is OpenSSL's libcrypto and the C and C++ runtimes, not libdazorid32-1.
  depends=$(deb_field dazorid Depends)
  echo "dazorid Depends: $depends"
  grep -Eq '(^|, )libssl3( |,|$)' <<<"$depends" || fail "dazorid does not depend on libssl3"
  ! grep -q 'libdazorid32' <<<"$depends" || fail "dazorid depends on the shared library it no longer loads"
  local contents
  contents=$(dpkg-deb --contents "$deb_dir"/dazorid_*.deb)
  grep -q ' \./usr/share/bash-completion/completions/dazorid$' <<<"$contents" \
    || fail "the dazorid package holds no bash completion"
  dpkg-deb --contents "$deb_dir"/libdazorid32-1_*.deb | grep -Eq '\.so -> |/include/' \
    && fail "libdazorid32-1 holds development files"
  return 0
}

run_lintian() {
  local changes rc=0
  changes=$(echo "$deb_dir"/dazorid32_*.changes)
  [[ -f $changes ]] || fail "dpkg-buildpackage wrote no .changes file"
  lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 \
      "$changes" >"$work/lintian.log" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$work/lintian.log" || true
  [[ $rc == 0 ]] || fail "lintian reports errors or warnings (status $rc)"
  echo "lintian: no error, no warning"
}

system_libdir() { echo "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"; }

install_debs() {
  purge_ours
  local debs=() package
  for package in "${new_packages[@]}"; do
    debs+=("$(echo "$deb_dir/${package}_${version}"-*.deb)")
  done
  dpkg -i "${debs[@]}" || fail "dpkg -i failed"
  for package in "${new_packages[@]}"; do
    [[ $(dpkg-query -W -f='${Status}' "$package") == "install ok installed" ]] \
      || fail "dpkg did not install $package"
  done
}

system_layout() {
  check_layout /usr "$(system_libdir)"
  [[ $(command -v dazorid) == /usr/bin/dazorid ]] || fail "dazorid is not on the PATH as /usr/bin/dazorid"
  ldconfig -p | grep -F "libdazorid32.so.$major " >/dev/null \
    || fail "the loader cache does not know libdazorid32.so.$major"
}

demo_installed() {
  local out
  out=$(dazorid demo) || { echo "$out"; fail "dazorid demo failed"; }
  tail -n 3 <<<"$out"
}

manual_pages() {
  local pages
  pages=$(man -w DESede_encrypt dazorid) || fail "man -w DESede_encrypt dazorid found no page"
  echo "$pages"
  # A link page resolves to its family's page and renders.
  man -P cat DESede_decrypt 2>/dev/null | grep -q 'DESede_encrypt, DESede_decrypt' \
    || fail "man DESede_decrypt does not show the page of DESede_encrypt"
}

purge_debs() {
  dpkg --purge "${new_packages[@]}" >/dev/null || fail "dpkg --purge failed"
  local left
  left=$(ls /usr/include/dazorid32.h "$(system_libdir)"/libdazorid32.so* /usr/bin/dazorid \
            /usr/share/man/man3/DESede_encrypt.3* /usr/share/bash-completion/completions/dazorid \
            2>/dev/null || true)
  [[ -z $left ]] || fail "files are left after dpkg --purge: $left"
}

# --- Upgrade from the single package of release 1.0.0 ---------------------------------

upgrade_from_1_0_0() {
  if ! git -C "$src" cat-file -e "$release_1_0_0^{commit}" 2>/dev/null; then
    echo "SKIPPED: release 1.0.0 ($release_1_0_0) is not in this clone's history"
    step_skipped=1
    return 0
  fi
  local old=$work/old
  mkdir -p "$old/src"
  git -C "$src" archive "$release_1_0_0" | tar -xf - -C "$old/src" || fail "could not unpack release 1.0.0"
  logged "$old/configure.log" cmake -S "$old/src" -B "$old/build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX=/usr -DDAZORID32_BUILD_TESTS=OFF -DDAZORID32_BUILD_BENCH=OFF \
      -DDAZORID32_BUILD_EXAMPLES=OFF
  logged "$old/build.log" cmake --build "$old/build" -j "$jobs"
  (cd "$old/build" && cpack -G DEB -B "$old/deb" >"$old/cpack.log" 2>&1) \
    || { cat "$old/cpack.log"; fail "cpack could not build the 1.0.0 package"; }
  purge_ours
  dpkg -i "$old"/deb/dazorid32_1.0.0-*.deb >/dev/null || fail "the 1.0.0 package does not install"
  [[ $(dpkg-query -W -f='${Version}' dazorid32) == 1.0.0-* ]] || fail "dazorid32 1.0.0 is not installed"
  echo "installed: dazorid32 $(dpkg-query -W -f='${Version}' dazorid32)"

  # The new packages break the old one and take over its files: apt removes it.
  local debs=() package
  for package in "${new_packages[@]}"; do
    debs+=("$(echo "$deb_dir/${package}_${version}"-*.deb)")
  done
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" \
      >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "the new packages do not install over dazorid32 1.0.0"; }
  grep -E '^(Removing|Unpacking|Setting up) ' "$work/upgrade.log" || true
  [[ $(dpkg-query -W -f='${Status}' dazorid32 2>/dev/null) != "install ok installed" ]] \
    || fail "dazorid32 is still installed beside the new packages"
  for package in "${new_packages[@]}"; do
    [[ $(dpkg-query -W -f='${Status}' "$package") == "install ok installed" ]] \
      || fail "$package is not installed after the upgrade"
  done
  local owner
  owner=$(dpkg -S "$(system_libdir)/libdazorid32.so.$major" | cut -d: -f1)
  [[ $owner == libdazorid32-1 ]] || fail "libdazorid32.so.$major belongs to $owner"
  [[ $(dazorid --version) == *"$version"* ]] || fail "dazorid is not version $version after the upgrade"
  dpkg --audit | grep . && fail "dpkg --audit reports broken packages"
  purge_ours
}

check "tools present" tools_present
check "build and install under a private prefix" install_private
check "installed layout (private prefix)" check_layout "$prefix" "$prefix/lib"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
check "pkg-config consumer (private prefix)" pkg_config_consumer "$work/pc-private" "$prefix/lib"
unset PKG_CONFIG_PATH
check "find_package consumer (private prefix)" cmake_consumer "$work/cmake-private" "$prefix"
check "CMake package versions (private prefix)" cmake_package_versions "$work/version-private" "$prefix" "$prefix"
check "dlopen consumer (private prefix)" dlopen_consumer "$work/dl-private" "$prefix/lib/libdazorid32.so.$major"

check "Debian packages (dpkg-buildpackage)" build_debs
check "lintian" run_lintian
check "dpkg -i" install_debs
check "installed layout (/usr)" system_layout
check "pkg-config consumer (/usr)" pkg_config_consumer "$work/pc-system"
check "find_package consumer (/usr)" cmake_consumer "$work/cmake-system"
check "CMake package versions (/usr)" cmake_package_versions "$work/version-system" "" /usr
check "dlopen consumer (/usr, by SONAME)" dlopen_consumer "$work/dl-system" "libdazorid32.so.$major"
check "dazorid demo (/usr)" demo_installed
check "manual pages (man -w)" manual_pages
check "dpkg --purge" purge_debs
check "upgrade from the 1.0.0 package" upgrade_from_1_0_0

