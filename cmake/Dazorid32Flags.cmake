# SPDX-License-Identifier: Apache-2.0
# Settings shared by every target of the project, applied per target rather
# than through global flags.

# OpenSSL 3 marks the DES interface deprecated, but the library's file and
# ciphertext formats are defined by exactly those routines (DES_set_key_checked,
# DES_ede3_cbc_encrypt). Everything that calls them links this one target, so
# the warning is silenced here and nowhere else.
add_library(dazorid32_legacy_des INTERFACE)
target_compile_definitions(dazorid32_legacy_des INTERFACE OPENSSL_SUPPRESS_DEPRECATED)
target_link_libraries(dazorid32_legacy_des INTERFACE OpenSSL::Crypto)

# dazorid32_warnings(<target>): the warning set of the project.
function(dazorid32_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    return()
  endif()
  target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wformat=2 -Wmissing-field-initializers -Wtype-limits -Wvla
      -Wwrite-strings -Wimplicit-fallthrough
      $<$<COMPILE_LANGUAGE:C>:-Wmissing-prototypes -Wstrict-prototypes>
      $<$<COMPILE_LANGUAGE:CXX>:-Wmissing-declarations -Wold-style-cast>)
  if(DAZORID32_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# dazorid32_sanitize(<target>): instrument a target with DAZORID32_SANITIZE.
function(dazorid32_sanitize target)
  if(DAZORID32_SANITIZE)
    target_compile_options(${target} PRIVATE
        -fsanitize=${DAZORID32_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${DAZORID32_SANITIZE})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # UBSan's checks inside a loop can keep the optimiser from honouring an
      # unroll pragma; that says nothing about the code, so it is no error here.
      target_compile_options(${target} PRIVATE -Wno-pass-failed)
      # Clang links its sanitizer runtime into executables only, so a shared
      # library leaves the runtime's symbols undefined on purpose (the later
      # -z undefs overrides the library's own --no-undefined), and every
      # program of this build that links the library must bring the runtime.
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        target_link_options(${target} PRIVATE "LINKER:-z,undefs")
        target_link_options(${target} INTERFACE
            $<BUILD_INTERFACE:-fsanitize=${DAZORID32_SANITIZE}>)
        # The library's C++ calls through function pointers carry UBSan's
        # function-type check, whose handler lives in the C++ part of the
        # runtime, which clang leaves out of programs linked as C; that part
        # needs the C++ library's type information in turn.
        target_link_options(${target} INTERFACE
            "$<BUILD_INTERFACE:$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>>")
      endif()
    endif()
  endif()
endfunction()

# dazorid32_large_files: on a 32-bit system with glibc's two sizes of off_t
# and time_t (i386, armhf), 64-bit file offsets, so that a file beyond 2 GiB
# can be looked at, opened and read (a 32-bit stat fails with EOVERFLOW on
# it), and a 64-bit time_t where the C library offers one (glibc 2.34 and
# later), so that file times beyond 2038 do not overflow either. Linked by
# every target that asks the system about files: the library's objects, the
# tool and the tests. The public header has no off_t or time_t, so programs
# that use the library keep whichever sizes they choose.
add_library(dazorid32_large_files INTERFACE)
if(NOT WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  include(CheckCSourceCompiles)
  include(CMakePushCheckState)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
  check_c_source_compiles([[
#include <sys/types.h>
_Static_assert(sizeof(off_t) == 8, "64-bit off_t");
int main(void) { return 0; }]] DAZORID32_HAVE_FILE_OFFSET_BITS)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  check_c_source_compiles([[
#include <sys/types.h>
#include <time.h>
_Static_assert(sizeof(time_t) == 8, "64-bit time_t");
int main(void) { return 0; }]] DAZORID32_HAVE_TIME_BITS)
  cmake_pop_check_state()
  if(DAZORID32_HAVE_FILE_OFFSET_BITS)
    target_compile_definitions(dazorid32_large_files INTERFACE _FILE_OFFSET_BITS=64)
    if(DAZORID32_HAVE_TIME_BITS)
      target_compile_definitions(dazorid32_large_files INTERFACE _TIME_BITS=64)
    endif()
  endif()
endif()
