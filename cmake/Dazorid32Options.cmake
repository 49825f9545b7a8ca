# SPDX-License-Identifier: Apache-2.0
# The switches of the build; CMakePresets.json sets them for each CI build.

# Tests, tools and install rules are on by default only for the top-level
# project, so add_subdirectory users get the library target and nothing else.
set(DAZORID32_TOP_LEVEL ${PROJECT_IS_TOP_LEVEL})

# The parts that need tools of their own (GoogleTest, Google Benchmark, the
# CLI11 headers) take ON, OFF or AUTO. AUTO, the top-level default, builds a
# part when its tools are found and leaves it out with a message otherwise,
# so that a machine with only the library's needs configures and builds. ON
# requires the tools, as the presets and CI ask: a build that should test
# cannot pass having left its tests out.
set(DAZORID32_PART_DEFAULT OFF)
if(DAZORID32_TOP_LEVEL)
  set(DAZORID32_PART_DEFAULT AUTO)
endif()
set(DAZORID32_BUILD_TESTS ${DAZORID32_PART_DEFAULT} CACHE STRING
    "Build the unit tests: ON, OFF or AUTO (when GoogleTest is found)")
set(DAZORID32_BUILD_TOOLS ${DAZORID32_PART_DEFAULT} CACHE STRING
    "Build the dazorid command-line tool: ON, OFF or AUTO (when the CLI11 headers are found)")
set(DAZORID32_BUILD_BENCH ${DAZORID32_PART_DEFAULT} CACHE STRING
    "Build the benchmarks: ON, OFF or AUTO (when Google Benchmark is found)")
foreach(part IN ITEMS TESTS TOOLS BENCH)
  set_property(CACHE DAZORID32_BUILD_${part} PROPERTY STRINGS ON OFF AUTO)
endforeach()
# The tool's decrypt on the vector lanes of the multi-buffer library
# (libipsec-mb, x86-64 only): AUTO uses it when found, ON requires it.
set(DAZORID32_WITH_IPSEC_MB AUTO CACHE STRING
    "Decrypt on AVX-512 lanes through libipsec-mb: ON, OFF or AUTO (when found on x86-64)")
set_property(CACHE DAZORID32_WITH_IPSEC_MB PROPERTY STRINGS ON OFF AUTO)
option(DAZORID32_BUILD_EXAMPLES "Build the example programs" ${DAZORID32_TOP_LEVEL})
option(DAZORID32_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(DAZORID32_INSTALL "Generate install rules" ${DAZORID32_TOP_LEVEL})
option(DAZORID32_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(DAZORID32_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

# dazorid32_auto_part(<part> <found> <what>): an AUTO part becomes ON when
# <found> is true and OFF, said in one line, when not. The result is a
# normal variable over the cache entry, seen by every directory below; the
# cache keeps AUTO, so a later configure looks again.
macro(dazorid32_auto_part part found what)
  if(DAZORID32_BUILD_${part} STREQUAL "AUTO")
    if(${found})
      set(DAZORID32_BUILD_${part} ON)
    else()
      message(STATUS "dazorid32: ${what} not found: DAZORID32_BUILD_${part} is off "
                     "(set it ON to require it)")
      set(DAZORID32_BUILD_${part} OFF)
    endif()
  endif()
endmacro()

if(DAZORID32_BUILD_TESTS STREQUAL "AUTO")
  find_package(GTest QUIET)
endif()
dazorid32_auto_part(TESTS GTest_FOUND "GoogleTest")
if(DAZORID32_BUILD_BENCH STREQUAL "AUTO")
  find_package(benchmark QUIET)
endif()
dazorid32_auto_part(BENCH benchmark_FOUND "Google Benchmark")
# The tool's parser is looked for where the tool is built (tools/), which
# leaves an AUTO tool out when it is missing.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
