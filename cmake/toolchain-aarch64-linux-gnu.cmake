# SPDX-License-Identifier: Apache-2.0
# Cross-compiling for 64-bit Arm Linux (arm64) with Debian's
# crossbuild-essential-arm64; the tests run under qemu-aarch64.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake \
#         -DDAZORID32_TARGET_ROOT=<libssl-dev and libssl3 for arm64, unpacked>
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DAZORID32_LINUX_TRIPLET aarch64-linux-gnu)
set(DAZORID32_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-common.cmake)
