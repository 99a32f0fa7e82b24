# Finds Debian's Mono 6.8 for the managed tests and the simulated game:
# the Boehm build of the runtime (it never moves objects, like the
# engine's) and the C# compiler for the fixtures. Sets ZYM_MONO_RUNTIME
# (the library's full path) and ZYM_MCS, and defines
# zym_add_csharp_library().
find_program(ZYM_MCS mcs)
find_file(ZYM_MONO_RUNTIME NAMES libmonoboehm-2.0.so.1 libmonoboehm-2.0.so
  PATHS /usr/lib /usr/lib/x86_64-linux-gnu /usr/local/lib NO_DEFAULT_PATH)
set(_missing "")
if(NOT ZYM_MCS)
  list(APPEND _missing "the C# compiler mcs (Debian package mono-mcs)")
endif()
if(NOT ZYM_MONO_RUNTIME)
  list(APPEND _missing "the Boehm build of the Mono runtime, libmonoboehm-2.0.so.1 (Debian package libmonoboehm-2.0-1)")
endif()
if(_missing)
  list(JOIN _missing "; " _text)
  message(FATAL_ERROR "Mono is needed for the managed tests and the simulated game, and this is missing: ${_text}. "
    "scripts/install-deps.sh installs it.")
endif()
message(STATUS "Mono runtime: ${ZYM_MONO_RUNTIME}; C# compiler: ${ZYM_MCS}")

# zym_add_csharp_library(<name> SOURCES <.cs...> [REFERENCES <name>...]
#                        [OPTIONS <mcs option>...] [DEPENDS <file>...])
# compiles <name>.dll into the binary folder, beside the tests. Sources are
# relative to the calling folder unless absolute.
function(zym_add_csharp_library name)
  cmake_parse_arguments(C "" "" "SOURCES;REFERENCES;OPTIONS;DEPENDS" ${ARGN})
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.dll)
  set(refs "")
  set(deps "")
  set(ref_files "")
  foreach(r IN LISTS C_REFERENCES)
    list(APPEND refs "-r:${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${r}.dll")
    # The file too: a rebuilt reference (its constants are compiled in)
    # rebuilds this library.
    list(APPEND deps csharp_${r})
    list(APPEND ref_files ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${r}.dll)
  endforeach()
  set(srcs "")
  foreach(s IN LISTS C_SOURCES)
    if(IS_ABSOLUTE "${s}")
      list(APPEND srcs ${s})
    else()
      list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${ZYM_MCS} -nologo -warnaserror -target:library ${C_OPTIONS} -out:${out} ${refs} ${srcs}
    DEPENDS ${srcs} ${deps} ${ref_files} ${C_DEPENDS}
    COMMENT "C# ${name}.dll" VERBATIM)
  add_custom_target(csharp_${name} ALL DEPENDS ${out})
  if(deps)
    add_dependencies(csharp_${name} ${deps})
  endif()
endfunction()
