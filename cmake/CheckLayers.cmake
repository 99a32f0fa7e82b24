# The include rule of ARCHITECTURE.md: every #include "agent/<folder>/..."
# in agent/ must name the including file's own folder or one its row of the
# table allows; "include/zym.h" and "include/zym_records.h" (the files'
# record ids) are allowed from base up. The same for report/'s folders and
# their own table; they may include the record ids too. C linkage is declared only where
# exports are defined (*_exports.cpp) and in engine_api/, our declarations
# of the engine's own C interfaces: anywhere else an extern "C" declaration
# would reach an export around the layering (the exports are declared in
# include/zym.h alone).
#   cmake -DROOT=<source dir> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
# Reads the page's rows "| `<prefix><folder>/` | ... | allowed, ... |":
# <var>_folders lists the folders, <var>_allowed_<folder> what each of
# them may include (itself first).
function(read_layer_table prefix var)
  file(STRINGS ${ROOT}/ARCHITECTURE.md rows REGEX "^\\| `${prefix}[a-z_]+/` \\|")
  set(folders "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\| `${prefix}([a-z_]+)/` \\|.*\\| *([a-z_, ]*) *\\|$" "\\1;\\2" parts "${row}")
    list(GET parts 0 folder)
    list(GET parts 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
    list(TRANSFORM allowed STRIP)
    list(APPEND folders ${folder})
    set(${var}_allowed_${folder} ${folder} ${allowed} PARENT_SCOPE)
  endforeach()
  set(${var}_folders ${folders} PARENT_SCOPE)
endfunction()

read_layer_table("" agent)
set(folders ${agent_folders})

set(problems "")
file(GLOB_RECURSE sources RELATIVE ${ROOT}/agent ${ROOT}/agent/*.h ${ROOT}/agent/*.cpp)
foreach(src IN LISTS sources)
  string(REGEX REPLACE "/.*" "" folder "${src}")
  if(NOT folder IN_LIST folders)
    string(APPEND problems "  agent/${src}: folder '${folder}' is not in ARCHITECTURE.md\n")
    continue()
  endif()
  file(STRINGS ${ROOT}/agent/${src} linkage REGEX "^[ \t]*extern \"C\"")
  if(linkage AND NOT src MATCHES "_exports\\.cpp$" AND NOT folder STREQUAL "engine_api")
    string(APPEND problems "  agent/${src}: extern \"C\" outside *_exports.cpp and engine_api/\n")
  endif()
  file(STRINGS ${ROOT}/agent/${src} includes REGEX "^#include \"")
  foreach(inc IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" path "${inc}")
    if(path MATCHES "^agent/([a-z_]+)/")
      set(target ${CMAKE_MATCH_1})
      if(NOT target IN_LIST agent_allowed_${folder})
        string(APPEND problems "  agent/${src}: ${folder} may not include ${path}\n")
      endif()
    elseif(path STREQUAL "include/zym.h" OR path STREQUAL "include/zym_records.h")
      if(folder STREQUAL "platform" OR folder STREQUAL "engine_api")
        string(APPEND problems "  agent/${src}: ${folder} may not include ${path}\n")
      endif()
    else()
      string(APPEND problems "  agent/${src}: unexpected include \"${path}\"\n")
    endif()
  endforeach()
endforeach()
# The reader's own table: report/<folder>/ files include their own folder's
# headers and those of their row and the files' record ids
# (include/zym_records.h), never agent/ or include/zym.h; the pages'
# generated asset headers are export/'s alone.
read_layer_table("report/" report)
file(GLOB_RECURSE report_sources RELATIVE ${ROOT}/report ${ROOT}/report/*.h ${ROOT}/report/*.cpp)
foreach(src IN LISTS report_sources)
  if(NOT src MATCHES "/")
    string(APPEND problems "  report/${src}: outside report's folders\n")
    continue()
  endif()
  string(REGEX REPLACE "/.*" "" folder "${src}")
  if(NOT folder IN_LIST report_folders)
    string(APPEND problems "  report/${src}: folder 'report/${folder}' is not in ARCHITECTURE.md\n")
    continue()
  endif()
  file(STRINGS ${ROOT}/report/${src} includes REGEX "^#include \"")
  foreach(inc IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" path "${inc}")
    if(path MATCHES "^report/([a-z_]+)/")
      if(NOT CMAKE_MATCH_1 IN_LIST report_allowed_${folder})
        string(APPEND problems "  report/${src}: report/${folder} may not include ${path}\n")
      endif()
    elseif(path MATCHES "^(report|compare|live)_assets\\.h$" AND folder STREQUAL "export")
    elseif(path STREQUAL "include/zym_records.h")
    else()
      string(APPEND problems "  report/${src}: unexpected include \"${path}\"\n")
    endif()
  endforeach()
endforeach()
list(LENGTH report_sources report_count)

if(problems)
  message(FATAL_ERROR "Includes and C linkage that break the layering of ARCHITECTURE.md:\n${problems}")
endif()
list(LENGTH sources count)
message(STATUS "${count} agent files and ${report_count} report files follow the layering")
