# SPDX-License-Identifier: Apache-2.0
# dazorid32_export_map(<target> <def file>): links <target> with a linker
# version script written at configure time from the names of the module-
# definition file, so the DLL's exports and the ELF library's come from one
# list. Edits to the .def file configure the build again.
function(dazorid32_export_map target def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  # Export lines carry an ordinal; LIBRARY and EXPORTS lines do not.
  file(STRINGS ${def} lines REGEX "@[0-9]+")
  set(globals "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*([A-Za-z_][A-Za-z0-9_]*).*" "\\1" name "${line}")
    string(APPEND globals "    ${name};\n")
  endforeach()
  if(globals STREQUAL "")
    message(FATAL_ERROR "${def} lists no export")
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  # Rewritten only when the text changes, so a new configure does not relink.
  file(CONFIGURE OUTPUT ${map} @ONLY CONTENT
"/* Made by CMake from ${def}: every other symbol stays local. */
{
  global:
${globals}  local:
    *;
};
")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
