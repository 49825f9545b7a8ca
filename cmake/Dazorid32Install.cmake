# Install rules and package files: the shared library with its SONAME links,
# the public header, the command-line tool, a pkg-config file, a CMake package
# and, through CPack, a Debian package.
#
# Everything goes into the GNU directories below CMAKE_INSTALL_PREFIX, and
# `cmake --install <dir> --prefix <other>` works as well: the CMake package
# finds its prefix from its own location, and the pkg-config file is written
# at install time from the prefix in force then.
#
# Components: runtime (the library), development (header, namelink, package
# files) and tools (the dazorid program). The Debian package holds all three.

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
  # Below a private prefix the tool has to find the library next to it; in the
  # system directories the loader does, and a run path would only be noise.
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
  if(system_libdir EQUAL -1 AND NOT WIN32)
    file(RELATIVE_PATH bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    if(APPLE)
      set_property(TARGET dazorid PROPERTY INSTALL_RPATH "@loader_path/${bin_to_lib}")
    else()
      set_property(TARGET dazorid PROPERTY INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
  endif()
  install(TARGETS dazorid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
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
# time (--prefix, CPack's staging), so the file is written when it is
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

# --- Debian package (cpack -G DEB) -------------------------------------------------

# CPack writes its configuration for the whole build tree: leave it to the
# enclosing project when dazorid32 is built as part of another.
if(NOT DAZORID32_TOP_LEVEL)
  return()
endif()

# One package, dazorid32, with the library, its header, the namelink, both
# package files and the tool: the library has no separate runtime users yet
# that would justify the usual split into lib/-dev/-tools packages. Configure
# with -DCMAKE_INSTALL_PREFIX=/usr so the library lands in the multiarch
# directory. The header includes OpenSSL's, so the package depends on
# libssl-dev; the shared library dependencies (libssl3, libstdc++6, libc6)
# come from dpkg-shlibdeps.

set(CPACK_PACKAGE_NAME dazorid32)
set(CPACK_PACKAGE_VENDOR "dazorid32")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_STRIP_FILES ON)
# The .pc file takes the prefix from the install run, so CPack must install
# with DESTDIR below the real prefix, not into a staging prefix.
set(CPACK_SET_DESTDIR ON)

set(CPACK_DEBIAN_PACKAGE_NAME dazorid32)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dazorid32 maintainers <maintainers@dazorid32.invalid>")
# CPack puts the summary above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The shared library libdazorid32 with its C header, pkg-config and CMake\npackage files, and the dazorid command-line tool.")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl-dev (>= ${DAZORID32_OPENSSL_MIN_VERSION})")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool links the library from this same package; dpkg-shlibdeps finds its
# symbols there instead of asking for another package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

include(CPack)
