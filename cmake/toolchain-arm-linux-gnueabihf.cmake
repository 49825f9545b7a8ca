# SPDX-License-Identifier: Apache-2.0
# Cross-compiling for 32-bit Arm Linux with hardware floating point (armhf)
# with Debian's crossbuild-essential-armhf; the tests run under qemu-arm.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake \
#         -DDAZORID32_TARGET_ROOT=<libssl-dev and libssl3 for armhf, unpacked>
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DAZORID32_LINUX_TRIPLET arm-linux-gnueabihf)
set(DAZORID32_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-common.cmake)
