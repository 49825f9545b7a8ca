# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# Reads the PE export table of the DLL with objdump -p and compares it with
# the module-definition file: exactly its names, undecorated, each at its
# ordinal, the two RSA names at one address. The DLL imports OpenSSL's
# libcrypto DLL and otherwise only system DLLs; libcrypto imports only system
# DLLs, so no compiler runtime DLL has to travel with either.
#
#   cmake -DOBJDUMP=... -DLIBRARY=dazorid32.dll -DDEF=dazorid32.def
#         -DCRYPTO=libcrypto-3-x64.dll -P check_pe_exports.cmake

# DLLs that come with Windows. The C runtime is msvcrt.dll, the one MinGW-w64
# links by default; the C++ runtime is linked in.
set(system_dlls advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll
    ntdll.dll ole32.dll shell32.dll user32.dll ws2_32.dll)

# pe_imports(<file> <out-var>): lower-case names of the DLLs that <file> imports.
function(pe_imports file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" found "${text}")
  set(names "")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "^DLL Name: *" "" name "${entry}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${dump}")

# Expected: "name @ordinal" lines of the .def file.
set(expected "")
file(STRINGS ${DEF} def_lines REGEX "@[0-9]+")
foreach(line IN LISTS def_lines)
  if(line MATCHES "^[ \t]*([A-Za-z0-9_]+)[ \t]+@([0-9]+)")
    list(APPEND expected "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
  endif()
endforeach()

# Actual: the ordinal base, the address of each ordinal and the name table.
# Binutils prints the name table either as "[index] name" (index = ordinal -
# base) or, in newer releases, as "[index] +base[ordinal] hint name".
set(base "")
set(section "")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "Ordinal Base ([0-9]+)")
    set(base ${CMAKE_MATCH_1})
    set(section eat)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^[ \t]*$")
    set(section "")
  elseif(section STREQUAL "eat" AND line MATCHES "\\+base\\[ *([0-9]+)\\] ([0-9a-fA-F]+)")
    set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  elseif(section STREQUAL "names" AND line MATCHES "\\+base\\[ *([0-9]+)\\] +[0-9a-fA-F]+ +([A-Za-z0-9_@?$]+)")
    list(APPEND actual "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] +([A-Za-z0-9_@?$]+)")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND actual "${ordinal}=${CMAKE_MATCH_2}")
  endif()
endforeach()

if(NOT base STREQUAL "1")
  message(FATAL_ERROR "ordinal base is '${base}', not 1")
endif()
list(SORT expected COMPARE NATURAL)
list(SORT actual COMPARE NATURAL)
list(LENGTH expected count)
if(NOT count EQUAL 12)
  message(FATAL_ERROR "the .def file lists ${count} exports, not 12")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exports differ\n expected: ${expected}\n actual:   ${actual}")
endif()
# Every address slot belongs to a named export: no export by ordinal only.
foreach(slot RANGE 1 20)
  if(DEFINED rva_${slot} AND slot GREATER 12)
    message(FATAL_ERROR "ordinal ${slot} exists beyond the twelve")
  endif()
endforeach()
foreach(entry IN LISTS expected)
  string(REGEX REPLACE "=.*" "" ordinal "${entry}")
  if(NOT DEFINED rva_${ordinal})
    message(FATAL_ERROR "ordinal ${ordinal} has no address")
  endif()
  string(REGEX REPLACE ".*=" "" name "${entry}")
  set(ordinal_of_${name} ${ordinal})
endforeach()
if(NOT rva_${ordinal_of_RSA_decrypt} STREQUAL rva_${ordinal_of_RSA_encrypt})
  message(FATAL_ERROR "RSA_decrypt (${rva_${ordinal_of_RSA_decrypt}}) and RSA_encrypt "
                      "(${rva_${ordinal_of_RSA_encrypt}}) are not one function")
endif()

get_filename_component(crypto_name "${CRYPTO}" NAME)
string(TOLOWER "${crypto_name}" crypto_name)
pe_imports(${LIBRARY} imports)
if(NOT crypto_name IN_LIST imports)
  message(FATAL_ERROR "${LIBRARY} does not import ${crypto_name}: ${imports}")
endif()
foreach(dll IN LISTS imports)
  if(NOT dll STREQUAL crypto_name AND NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${LIBRARY} imports ${dll}, which neither Windows nor the package provides")
  endif()
endforeach()
pe_imports(${CRYPTO} crypto_imports)
foreach(dll IN LISTS crypto_imports)
  if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${crypto_name} imports ${dll}, which Windows does not provide")
  endif()
endforeach()
message(STATUS "exports: ${actual}")
message(STATUS "imports: ${imports}")
message(STATUS "${crypto_name} imports: ${crypto_imports}")
