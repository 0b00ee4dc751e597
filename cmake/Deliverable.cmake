# Shared libraries that the system loads at run time.
#
# movara_add_shared_library(<name> EXPORTS <symbol>... SOURCES <file>...
#                           [LINK <target>...] [OUTPUT_DIR <dir>])
#
# Builds <name>.so (no "lib" prefix, so the hub finds modules by their
# two-letter prefix) into the installation folder, or into OUTPUT_DIR.
# Only the symbols named under EXPORTS leave the library: everything is
# compiled with hidden visibility and a linker version script makes all
# other symbols local. Without this, ELF symbol interposition would let every
# library share the first loaded copy of the foundation's globals (the object
# registry above all), where each library must have its own.
#
# The export list is also written to ${MOVARA_EXPORTS_DIR}/<name>.exports so
# that a test can compare it with what the built library really exports.

set(MOVARA_EXPORTS_DIR ${CMAKE_BINARY_DIR}/exports)
file(MAKE_DIRECTORY ${MOVARA_EXPORTS_DIR})

function(movara_add_shared_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "EXPORTS;SOURCES;LINK" ${ARGN})
  if(NOT ARG_EXPORTS)
    message(FATAL_ERROR "${name}: a shared library must name its exports")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${MOVARA_DIST_DIR})
  endif()

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.version)
  list(JOIN ARG_EXPORTS ";\n    " symbols)
  file(CONFIGURE OUTPUT ${script}
       CONTENT "{\n  global:\n    ${symbols};\n  local:\n    *;\n};\n")
  list(JOIN ARG_EXPORTS "\n" listing)
  file(CONFIGURE OUTPUT ${MOVARA_EXPORTS_DIR}/${name}.exports
       CONTENT "${ARG_OUTPUT_DIR}/${name}.so\n${listing}\n")

  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
    LINK_DEPENDS ${script})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${script} -Wl,--no-undefined -Wl,-z,now)
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
endfunction()

# `cmake --install <build> --prefix <folder>` installs the runnable folder
# (cmake/InstallRecorder.cmake says what is copied and what is never touched).
install(CODE "set(MOVARA_INSTALL_FROM \"${MOVARA_DIST_DIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallRecorder.cmake)
