# Shared CMake helpers: export lists and the export-table check.

# Restrict a shared library's exported names to the ones listed in LIST_FILE
# (one name per line). On ELF a version script makes every other symbol local,
# including the standard library's template instances that default visibility
# would otherwise leak.
function(zym_restrict_exports target list_file)
  file(STRINGS ${list_file} names REGEX "^[^#].*")
  if(WIN32)
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  set(body "{\n  global:\n")
  foreach(n IN LISTS names)
    # Quoted, so that dotted names such as "burst.initialize" match too.
    string(APPEND body "    \"${n}\";\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE ${script} "${body}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}" -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list_file})
endfunction()
