# SPDX-License-Identifier: Apache-2.0
#
# Install rules and package files: the shared library with its SONAME links,
# the public header, the command-line tool, a pkg-config file and a CMake
# package. The manual pages are installed by man/CMakeLists.txt. Debian
# packages are built from debian/ with debhelper, which drives these rules.
#
# Everything goes into the GNU directories below CMAKE_INSTALL_PREFIX, and
# `cmake --install <dir> --prefix <other>` works as well: the CMake package
# finds its prefix from its own location, and the pkg-config file is written
# at install time from the prefix in force then.
#
# Components: runtime (the library), development (header, namelink, package
# files, section-3 pages) and tools (the dazorid program, its page and its
# bash completion), one per Debian package: libdazorid32-1, libdazorid32-dev
# and dazorid.

include(CMakePackageConfigHelpers)

set(DAZORID32_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/dazorid32"
    CACHE STRING "Directory of the installed CMake package files, relative to the prefix")
set(DAZORID32_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Directory of the installed pkg-config file, relative to the prefix")
mark_as_advanced(DAZORID32_INSTALL_CMAKEDIR DAZORID32_INSTALL_PKGCONFIGDIR)

# The oldest OpenSSL the package files ask for: the one the build requires.
set(DAZORID32_OPENSSL_MIN_VERSION 3.0)

# --- Library and header ------------------------------------------------------

install(TARGETS dazorid32
    EXPORT dazorid32-targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# --- Command-line tool ---------------------------------------------------------

if(TARGET dazorid)
  # The tool links the library's core statically, so it needs no run path
  # to the installed library in any prefix.
  install(TARGETS dazorid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(NOT WIN32)
    # Where bash-completion loads a command's completion on first use.
    install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/dazorid.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME dazorid
        COMPONENT tools)
  endif()
endif()

# --- CMake package ---------------------------------------------------------------

install(EXPORT dazorid32-targets
    NAMESPACE dazorid32::
    FILE dazorid32-targets.cmake
    DESTINATION ${DAZORID32_INSTALL_CMAKEDIR}
    COMPONENT development)

configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/dazorid32-config.cmake.in
    ${PROJECT_BINARY_DIR}/package/dazorid32-config.cmake
    INSTALL_DESTINATION ${DAZORID32_INSTALL_CMAKEDIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/package/dazorid32-config-version.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/package/dazorid32-config.cmake
    ${PROJECT_BINARY_DIR}/package/dazorid32-config-version.cmake
    DESTINATION ${DAZORID32_INSTALL_CMAKEDIR}
    COMPONENT development)

# --- pkg-config file -------------------------------------------------------------

# A .pc file holds absolute paths, and the prefix may still change at install
# time (--prefix, DESTDIR staging), so the file is written when it is
# installed. Relative GNU directories hang off ${prefix} inside the file.
set(pc_in ${CMAKE_CURRENT_LIST_DIR}/dazorid32.pc.in)
set(pc_out ${PROJECT_BINARY_DIR}/package/dazorid32.pc)
install(CODE "
set(PROJECT_DESCRIPTION [==[${PROJECT_DESCRIPTION}]==])
set(PROJECT_VERSION [==[${PROJECT_VERSION}]==])
set(DAZORID32_OPENSSL_MIN_VERSION [==[${DAZORID32_OPENSSL_MIN_VERSION}]==])
set(DAZORID32_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
foreach(kind LIBDIR INCLUDEDIR)
  if(kind STREQUAL LIBDIR)
    set(dir [==[${CMAKE_INSTALL_LIBDIR}]==])
  else()
    set(dir [==[${CMAKE_INSTALL_INCLUDEDIR}]==])
  endif()
  if(IS_ABSOLUTE \"\${dir}\")
    set(DAZORID32_PC_\${kind} \"\${dir}\")
  else()
    set(DAZORID32_PC_\${kind} \"\\\${prefix}/\${dir}\")
  endif()
endforeach()
configure_file([==[${pc_in}]==] [==[${pc_out}]==] @ONLY)
" COMPONENT development)
install(FILES ${pc_out} DESTINATION ${DAZORID32_INSTALL_PKGCONFIGDIR} COMPONENT development)
