# SPDX-License-Identifier: Apache-2.0
# Cross-compiling for 32-bit Windows (x86) with MinGW-w64 from a Linux host.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-i686.cmake \
#         -DOPENSSL_ROOT_DIR=<libcrypto DLL for i686-w64-mingw32>
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DAZORID32_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64-common.cmake)
