# SPDX-License-Identifier: Apache-2.0
# The part of the MinGW-w64 cross toolchains that both architectures share;
# toolchain-mingw-w64.cmake (x64) and toolchain-mingw-w64-i686.cmake (x86)
# name the target and include this file.
#
# The posix thread model variant of the compilers is used because the tests
# run std::thread; its runtime (libstdc++, libgcc, winpthread) is linked
# statically, so the DLL and the programs import only system DLLs and
# OpenSSL's libcrypto DLL.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${DAZORID32_MINGW_TRIPLET}-gcc-posix ${DAZORID32_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DAZORID32_MINGW_TRIPLET}-g++-posix ${DAZORID32_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${DAZORID32_MINGW_TRIPLET}-windres)
find_program(CMAKE_AR NAMES ${DAZORID32_MINGW_TRIPLET}-gcc-ar-posix ${DAZORID32_MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${DAZORID32_MINGW_TRIPLET}-gcc-ranlib-posix ${DAZORID32_MINGW_TRIPLET}-ranlib)
find_program(CMAKE_OBJDUMP NAMES ${DAZORID32_MINGW_TRIPLET}-objdump)
find_program(CMAKE_DLLTOOL NAMES ${DAZORID32_MINGW_TRIPLET}-dlltool)
find_program(CMAKE_STRIP NAMES ${DAZORID32_MINGW_TRIPLET}-strip)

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

# -static on a MinGW link takes every runtime library (libgcc, libstdc++,
# winpthread) from its archive, while DLLs stay imported through their import
# libraries (libcrypto's .dll.a is named by its full path); the two
# -static-lib flags only say so for the first two.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs, and the test discovery of GoogleTest, run under Wine: the
# 64-bit loader for x64, the 32-bit one for x86.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(DAZORID32_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(DAZORID32_WINE NAMES wine64 wine)
else()
  find_program(DAZORID32_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(DAZORID32_WINE NAMES wine)
endif()
# env(1) sets the variable and execs Wine, which becomes the test's process:
# its exit status, or the signal that ended it, reaches the caller as it is.
# (cmake -E env would run Wine as a child and turn any death by a signal into
# exit status 1, the tool's own status for a failed operation, with a line
# such as "Segmentation fault" on the program's standard error.)
#
# setarch -R runs Wine without address-space randomization. Debian's Wine
# loader has no preloader to reserve the fixed address of Wine's shared user
# data (0x7ffe0000), and the kernel starts the 64-bit loader's heap anywhere
# in the 1 GiB above its image at 0x7d000000 (the 32-bit one's within 32 MiB,
# short of that address): now and then the heap has grown over
# that address, Wine cannot map it ("failed to map the shared user data:
# c0000018") and exits 1 before the program runs, saying nothing under
# WINEDEBUG=-all. Without randomization the heap starts right
# behind the image, 48 MiB below, every time.
find_program(DAZORID32_ENV NAMES env)
find_program(DAZORID32_SETARCH NAMES setarch)
set(dazorid32_no_aslr "")
if(DAZORID32_SETARCH)
  set(dazorid32_no_aslr ${DAZORID32_SETARCH} -R)
endif()
if(DAZORID32_WINE AND OPENSSL_ROOT_DIR AND DAZORID32_ENV)
  # The build tree's programs find OpenSSL's libcrypto DLL through Wine's PATH;
  # a deployment puts it next to the program instead (see the package).
  set(CMAKE_CROSSCOMPILING_EMULATOR ${dazorid32_no_aslr}
      ${DAZORID32_ENV} "WINEPATH=Z:${OPENSSL_ROOT_DIR}/bin" ${DAZORID32_WINE})
elseif(DAZORID32_WINE AND OPENSSL_ROOT_DIR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env "WINEPATH=Z:${OPENSSL_ROOT_DIR}/bin" ${DAZORID32_WINE})
elseif(DAZORID32_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${dazorid32_no_aslr} ${DAZORID32_WINE})
endif()
