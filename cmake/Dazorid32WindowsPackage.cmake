# SPDX-License-Identifier: Apache-2.0
# The ZIP a Windows caller downloads, one per architecture (cpack -G ZIP in
# the build folder, or the dazorid32_zip target):
#
#   bin/      dazorid32.dll, OpenSSL's libcrypto DLL, dazorid.exe when built
#   lib/      libdazorid32.dll.a (MinGW), dazorid32.lib (MSVC), dazorid32.def,
#             libcrypto.dll.a (OpenSSL's import library)
#   include/  dazorid32.h and OpenSSL's headers
#   README.md, LICENSE, licenses/ (OpenSSL's, and the MinGW-w64 runtime's,
#             which is linked into the DLL and the programs)
#
# Only the component named here is packed, so the package holds the same
# files whatever other install rules the build has.
set(zip_component windows_zip)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(zip_arch win64)
  set(dlltool_machine i386:x86-64)
else()
  set(zip_arch win32)
  set(dlltool_machine i386)
endif()

install(TARGETS dazorid32
    RUNTIME DESTINATION bin COMPONENT ${zip_component}
    ARCHIVE DESTINATION lib COMPONENT ${zip_component}
    PUBLIC_HEADER DESTINATION include COMPONENT ${zip_component})
if(TARGET dazorid)
  install(TARGETS dazorid RUNTIME DESTINATION bin COMPONENT ${zip_component})
endif()
install(FILES ${DAZORID32_LIBCRYPTO_DLL} DESTINATION bin COMPONENT ${zip_component})

# MSVC's linker reads short import libraries; llvm-dlltool writes them from
# the .def file. Binutils' dlltool writes the long form, which it reads too.
# On x86 the .def names are the undecorated export names and the tools add
# the leading underscore that 32-bit C symbols carry.
find_program(DAZORID32_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-16
    llvm-dlltool-15 llvm-dlltool-14)
set(def ${PROJECT_SOURCE_DIR}/cmake/dazorid32.def)
set(msvc_lib ${PROJECT_BINARY_DIR}/package/dazorid32.lib)
if(DAZORID32_LLVM_DLLTOOL)
  set(dlltool_command ${DAZORID32_LLVM_DLLTOOL} -m ${dlltool_machine} -d ${def} -D dazorid32.dll -l ${msvc_lib})
elseif(CMAKE_DLLTOOL)
  set(dlltool_command ${CMAKE_DLLTOOL} -d ${def} -D dazorid32.dll -l ${msvc_lib})
else()
  message(FATAL_ERROR "neither llvm-dlltool nor dlltool found: no MSVC import library for the package")
endif()
add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
    COMMAND ${dlltool_command}
    DEPENDS ${def}
    COMMENT "MSVC import library dazorid32.lib from dazorid32.def")
add_custom_target(dazorid32_msvc_import_library ALL DEPENDS ${msvc_lib})
install(FILES ${msvc_lib} ${def} DESTINATION lib COMPONENT ${zip_component})

get_filename_component(openssl_lib_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
install(FILES ${OPENSSL_CRYPTO_LIBRARY} DESTINATION lib COMPONENT ${zip_component})
install(DIRECTORY ${OPENSSL_INCLUDE_DIR}/openssl DESTINATION include COMPONENT ${zip_component})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT ${zip_component})
# OpenSSL's licence sits at the top of its prefix (see .ci/openssl-mingw.sh)
# or of its source tree.
find_file(DAZORID32_OPENSSL_LICENSE NAMES LICENSE.txt LICENSE
    HINTS ${openssl_lib_dir}/.. NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT DAZORID32_OPENSSL_LICENSE)
  message(FATAL_ERROR "OpenSSL's LICENSE.txt is not next to ${openssl_lib_dir}: "
                      "set DAZORID32_OPENSSL_LICENSE for the package")
endif()
install(FILES ${DAZORID32_OPENSSL_LICENSE} DESTINATION licenses
    RENAME OpenSSL-LICENSE.txt COMPONENT ${zip_component})
# libgcc, libstdc++ (GCC's runtime library exception), the MinGW-w64 C
# runtime start-up code and winpthreads are linked in; Debian describes their
# terms in these files.
if(NOT DEFINED DAZORID32_RUNTIME_LICENSES)
  string(REPLACE "_" "-" dev_package "mingw-w64-${CMAKE_SYSTEM_PROCESSOR}-dev")
  set(candidates /usr/share/doc/gcc-mingw-w64-base/copyright /usr/share/doc/${dev_package}/copyright)
  set(found "")
  foreach(candidate IN LISTS candidates)
    if(EXISTS ${candidate})
      list(APPEND found ${candidate})
    endif()
  endforeach()
  set(DAZORID32_RUNTIME_LICENSES "${found}" CACHE STRING
      "Licence files of the compiler runtime linked into the DLL and the programs")
endif()
list(LENGTH DAZORID32_RUNTIME_LICENSES runtime_license_count)
if(NOT runtime_license_count EQUAL 2)
  message(WARNING "the MinGW-w64 runtime's licence files were not all found "
                  "(${DAZORID32_RUNTIME_LICENSES}); set DAZORID32_RUNTIME_LICENSES")
endif()
foreach(file IN LISTS DAZORID32_RUNTIME_LICENSES)
  get_filename_component(package_dir ${file} DIRECTORY)
  get_filename_component(package_name ${package_dir} NAME)
  install(FILES ${file} DESTINATION licenses RENAME ${package_name}.txt COMPONENT ${zip_component})
endforeach()

# The command-line parser's headers are compiled into dazorid.exe.
if(TARGET dazorid AND EXISTS /usr/share/doc/libcli11-dev/copyright)
  install(FILES /usr/share/doc/libcli11-dev/copyright DESTINATION licenses
      RENAME libcli11-dev.txt COMPONENT ${zip_component})
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dazorid32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME dazorid32-${PROJECT_VERSION}-${zip_arch})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${zip_component};/")
set(CPACK_STRIP_FILES ON)
include(CPack)

add_custom_target(dazorid32_zip
    COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "dazorid32-${PROJECT_VERSION}-${zip_arch}.zip")
add_dependencies(dazorid32_zip dazorid32 dazorid32_msvc_import_library)
if(TARGET dazorid)
  add_dependencies(dazorid32_zip dazorid)
endif()
