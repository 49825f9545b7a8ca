# SPDX-License-Identifier: Apache-2.0
# Cross-compiling for big-endian 64-bit IBM Z Linux (s390x) with Debian's
# crossbuild-essential-s390x; the tests run under qemu-s390x.
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x-linux-gnu.cmake \
#         -DDAZORID32_TARGET_ROOT=<libssl-dev and libssl3 for s390x, unpacked>
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DAZORID32_LINUX_TRIPLET s390x-linux-gnu)
set(DAZORID32_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-common.cmake)
