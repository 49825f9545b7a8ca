# SPDX-License-Identifier: Apache-2.0
# The switches of the build; CMakePresets.json sets them for each CI build.

# Tests, tools and install rules are on by default only for the top-level
# project, so add_subdirectory users get the library target and nothing else.
set(DAZORID32_TOP_LEVEL ${PROJECT_IS_TOP_LEVEL})
option(DAZORID32_BUILD_TESTS "Build the unit tests" ${DAZORID32_TOP_LEVEL})
option(DAZORID32_BUILD_TOOLS "Build the dazorid command-line tool" ${DAZORID32_TOP_LEVEL})
option(DAZORID32_BUILD_BENCH "Build the benchmarks (needs Google Benchmark)" ${DAZORID32_TOP_LEVEL})
option(DAZORID32_BUILD_EXAMPLES "Build the example programs" ${DAZORID32_TOP_LEVEL})
option(DAZORID32_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(DAZORID32_INSTALL "Generate install rules" ${DAZORID32_TOP_LEVEL})
option(DAZORID32_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(DAZORID32_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
