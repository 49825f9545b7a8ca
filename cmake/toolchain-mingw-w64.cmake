# Cross-compiling for 64-bit Windows with MinGW-w64 from a Linux host.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#         -DOPENSSL_ROOT_DIR=<libcrypto for x86_64-w64-mingw32>
#
# The posix thread model variant of the compilers is used because the tests
# run std::thread; its runtime (libstdc++, libgcc, winpthread) is linked
# statically so the DLL and the test programs need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DAZORID32_MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "MinGW-w64 target triplet")

find_program(CMAKE_C_COMPILER NAMES ${DAZORID32_MINGW_TRIPLET}-gcc-posix ${DAZORID32_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DAZORID32_MINGW_TRIPLET}-g++-posix ${DAZORID32_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${DAZORID32_MINGW_TRIPLET}-windres)
find_program(CMAKE_AR NAMES ${DAZORID32_MINGW_TRIPLET}-gcc-ar-posix ${DAZORID32_MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${DAZORID32_MINGW_TRIPLET}-gcc-ranlib-posix ${DAZORID32_MINGW_TRIPLET}-ranlib)
find_program(CMAKE_OBJDUMP NAMES ${DAZORID32_MINGW_TRIPLET}-objdump)

# Libraries and headers come from the target's sysroot and from prefixes the
# caller adds (OpenSSL, GoogleTest); programs run on the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${DAZORID32_MINGW_TRIPLET})
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${prefix})
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libcrypto for this target is a static archive.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# -static on a MinGW link takes every runtime library (libgcc, libstdc++,
# winpthread) from its archive, while system DLLs stay imported through their
# import libraries; the two -static-lib flags only say so for the first two.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs, and the test discovery of GoogleTest, run under Wine.
find_program(DAZORID32_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(DAZORID32_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DAZORID32_WINE})
endif()
