# SPDX-License-Identifier: Apache-2.0
# Cross-compiling for 32-bit x86 Linux (i386) with Debian's
# crossbuild-essential-i386; the tests run on the build machine's processor
# through the target's own dynamic loader where an x86-64 kernel runs 32-bit
# programs, under qemu-i386 elsewhere.
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux-gnu.cmake \
#         -DDAZORID32_TARGET_ROOT=<libssl-dev and libssl3 for i386, unpacked>
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DAZORID32_LINUX_TRIPLET i686-linux-gnu)
set(DAZORID32_LINUX_MULTIARCH i386-linux-gnu)
set(DAZORID32_QEMU_ARCH i386)
set(DAZORID32_LINUX_NATIVE_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-common.cmake)
