# The export-table check: a shared library must export exactly the names in
# its list file (one per line, # starts a comment), unmangled, nothing more.
# On Windows a second check: the DLL imports Windows system DLLs only, since
# the game's machine has no mingw runtime beside it.
#
# Included from CMakeLists.txt it defines zym_check_exports(); run with
# cmake -P it performs a check:
#   cmake -DLIB=<library> -DLIST=<list file> -DFORMAT=elf|pe -DTOOL=<nm|objdump> -P CheckExports.cmake
#   cmake -DLIB=<dll> -DCHECK=imports -DTOOL=<objdump> -P CheckExports.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # Adds a CTest test that checks TARGET's export table against LIST_FILE.
  # ELF libraries are read with nm, PE DLLs with objdump.
  function(zym_check_exports target list_file)
    if(WIN32)
      set(format pe)
      set(tool ${CMAKE_OBJDUMP})
    else()
      set(format elf)
      set(tool ${CMAKE_NM})
    endif()
    if(NOT tool)
      message(FATAL_ERROR "zym_check_exports: no ${format} symbol reader found")
    endif()
    add_test(NAME ${target}.exports
             COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> -DLIST=${list_file}
                     -DFORMAT=${format} -DTOOL=${tool} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    if(WIN32)
      add_test(NAME ${target}.imports
               COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> -DCHECK=imports -DTOOL=${tool}
                       -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    endif()
  endfunction()
  return()
endif()

if(CHECK STREQUAL "imports")
  execute_process(COMMAND ${TOOL} -p ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "CheckExports: ${TOOL} failed on ${LIB}: ${err}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${out}")
  set(imports "")
  set(foreign "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    list(APPEND imports "${dll}")
    # Windows' own libraries; a mingw runtime DLL (libstdc++-6, libgcc_s,
    # libwinpthread-1) or anything else would have to ship beside the agent.
    if(NOT lower MATCHES "^(kernel32|msvcrt|ntdll|user32|gdi32|advapi32|shell32|ole32|oleaut32|psapi|version|ws2_32|bcrypt|d3d9|d3d11|dxgi|api-ms-win-[a-z0-9-]+)\\.dll$")
      list(APPEND foreign "${dll}")
    endif()
  endforeach()
  if(foreign)
    list(JOIN foreign ", " foreign_text)
    message(FATAL_ERROR "${LIB} imports DLLs that are not part of Windows: ${foreign_text}")
  endif()
  list(JOIN imports ", " imports_text)
  message(STATUS "${LIB} imports ${imports_text}")
  return()
endif()

foreach(v LIB LIST FORMAT TOOL)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "CheckExports: ${v} is not set")
  endif()
endforeach()

file(STRINGS ${LIST} lines)
set(expected "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  list(APPEND expected "${line}")
endforeach()

if(FORMAT STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIB}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(entry "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
elseif(FORMAT STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIB}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  # Only the name pointer table lists exported names; the lines before it
  # (headers, imports) are skipped below.
  set(entry "^[ \t]*\\[ *[0-9]+\\] ([^ ]+)$")
else()
  message(FATAL_ERROR "CheckExports: FORMAT must be elf or pe, not ${FORMAT}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckExports: ${TOOL} failed on ${LIB}: ${err}")
endif()

string(REPLACE ";" "\\;" out "${out}")
string(REPLACE "\n" ";" out "${out}")
set(actual "")
set(in_names FALSE)
foreach(line IN LISTS out)
  string(REGEX REPLACE "[\r ]+$" "" line "${line}")
  if(FORMAT STREQUAL "pe")
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
      continue()
    elseif(in_names AND line STREQUAL "")
      set(in_names FALSE)
    endif()
    if(NOT in_names)
      continue()
    endif()
  endif()
  if(line MATCHES "${entry}")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(missing ${expected})
set(extra ${actual})
if(actual)
  list(REMOVE_ITEM missing ${actual})
endif()
if(expected)
  list(REMOVE_ITEM extra ${expected})
endif()
list(LENGTH expected n_expected)
list(LENGTH actual n_actual)
set(duplicates ${actual})
list(REMOVE_DUPLICATES duplicates)
list(LENGTH duplicates n_unique)

if(missing OR extra OR NOT n_unique EQUAL n_actual)
  list(JOIN missing "\n  " missing_text)
  list(JOIN extra "\n  " extra_text)
  message(FATAL_ERROR "Export table of ${LIB} differs from ${LIST}\n"
                      "missing:\n  ${missing_text}\n"
                      "extra:\n  ${extra_text}\n"
                      "${n_actual} exported, ${n_unique} distinct, ${n_expected} listed")
endif()
message(STATUS "${LIB}: ${n_actual} exports, as listed")
