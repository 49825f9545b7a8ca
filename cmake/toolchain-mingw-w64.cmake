# SPDX-License-Identifier: Apache-2.0
# Cross-compiling for 64-bit Windows (x64) with MinGW-w64 from a Linux host.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#         -DOPENSSL_ROOT_DIR=<libcrypto DLL for x86_64-w64-mingw32>
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DAZORID32_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64-common.cmake)
