# SPDX-License-Identifier: Apache-2.0
# The part of the Linux cross toolchains that every target shares;
# toolchain-aarch64-linux-gnu.cmake, toolchain-s390x-linux-gnu.cmake,
# toolchain-i686-linux-gnu.cmake and toolchain-arm-linux-gnueabihf.cmake name
# the target and include this file.
#
# The compilers are Debian's crossbuild-essential-* ones, whose C library
# lives in /usr/<triplet>. OpenSSL for the target comes from a root of its
# own, DAZORID32_TARGET_ROOT, that holds the target's Debian packages
# unpacked (usr/include, usr/lib/<triplet>), so the build machine's dpkg
# never has to know the architecture. Without it the target's packages are
# looked for where dpkg's multiarch puts them.
set(CMAKE_SYSTEM_NAME Linux)
# Debian's multiarch name of the target, where its packages put libraries
# and the headers that differ by architecture: the compiler's triplet but
# for 32-bit x86, whose compilers are i686-linux-gnu-* and whose packages
# use i386-linux-gnu.
if(NOT DAZORID32_LINUX_MULTIARCH)
  set(DAZORID32_LINUX_MULTIARCH ${DAZORID32_LINUX_TRIPLET})
endif()

find_program(CMAKE_C_COMPILER NAMES ${DAZORID32_LINUX_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DAZORID32_LINUX_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_AR NAMES ${DAZORID32_LINUX_TRIPLET}-gcc-ar ${DAZORID32_LINUX_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${DAZORID32_LINUX_TRIPLET}-gcc-ranlib ${DAZORID32_LINUX_TRIPLET}-ranlib)
find_program(CMAKE_NM NAMES ${DAZORID32_LINUX_TRIPLET}-nm)
find_program(CMAKE_OBJDUMP NAMES ${DAZORID32_LINUX_TRIPLET}-objdump)
find_program(CMAKE_STRIP NAMES ${DAZORID32_LINUX_TRIPLET}-strip)
set(CMAKE_LIBRARY_ARCHITECTURE ${DAZORID32_LINUX_MULTIARCH})

# Libraries and headers come from the target's sysroot, the target root and
# prefixes the caller adds (GoogleTest); programs run on the build machine.
set(DAZORID32_LINUX_SYSROOT /usr/${DAZORID32_LINUX_TRIPLET})
list(APPEND CMAKE_FIND_ROOT_PATH ${DAZORID32_LINUX_SYSROOT})
set(DAZORID32_TARGET_ROOT "" CACHE PATH
    "The target's Debian packages (libssl-dev, libssl3) unpacked; empty: dpkg's multiarch places")
if(DAZORID32_TARGET_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DAZORID32_TARGET_ROOT})
else()
  list(APPEND CMAKE_FIND_ROOT_PATH /)
endif()
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${prefix})
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# OpenSSL keeps the one header that differs between architectures,
# openssl/configuration.h, in the multiarch folder, which Debian's cross
# compilers do not search.
set(DAZORID32_LINUX_MULTIARCH_INCLUDE ${DAZORID32_TARGET_ROOT}/usr/include/${DAZORID32_LINUX_MULTIARCH})
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${DAZORID32_LINUX_MULTIARCH_INCLUDE})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${DAZORID32_LINUX_MULTIARCH_INCLUDE})

# Test programs, and the test discovery of GoogleTest, run under qemu's user
# mode, which loads the target's C library from the sysroot (-L) and takes
# every other library from the programs' run paths.
#
# A target that the build machine's processor runs itself (32-bit x86 on an
# x86-64 kernel with its 32-bit layer) names its dynamic loader in
# DAZORID32_LINUX_NATIVE_LOADER instead: the programs then run on the
# processor, started by the target's loader from the sysroot, with nothing
# emulated (qemu-i386 7.2 hangs in the first pthread_create of glibc 2.36's
# programs). DAZORID32_LINUX_RUNS_NATIVELY tells the tests so. Where the
# kernel cannot run the loader, qemu is used as for the other targets.
set(DAZORID32_LINUX_RUNS_NATIVELY OFF)
if(DAZORID32_LINUX_NATIVE_LOADER)
  set(loader ${DAZORID32_LINUX_SYSROOT}/lib/${DAZORID32_LINUX_NATIVE_LOADER})
  if(EXISTS ${loader})
    execute_process(COMMAND ${loader} --version RESULT_VARIABLE loader_status
                    OUTPUT_QUIET ERROR_QUIET)
    if(loader_status EQUAL 0)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${loader} --library-path ${DAZORID32_LINUX_SYSROOT}/lib)
      set(DAZORID32_LINUX_RUNS_NATIVELY ON)
    endif()
  endif()
endif()
if(NOT DAZORID32_LINUX_RUNS_NATIVELY)
  find_program(DAZORID32_QEMU NAMES qemu-${DAZORID32_QEMU_ARCH} qemu-${DAZORID32_QEMU_ARCH}-static)
  if(DAZORID32_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DAZORID32_QEMU} -L ${DAZORID32_LINUX_SYSROOT})
  endif()
endif()
