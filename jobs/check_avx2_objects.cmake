# Fails when an AVX2 object defines a weak function (an inline function's
# COMDAT copy): the linker could pick that AVX2 copy for a caller in the
# baseline code. Weak data (V) carries no instructions and is allowed.
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --defined-only --format=posix ${object}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([Ww]) ")
      message(FATAL_ERROR "${object} defines shared symbol ${CMAKE_MATCH_1} (${CMAKE_MATCH_2})")
    endif()
  endforeach()
endforeach()
message(STATUS "no shared symbols in ${OBJECTS}")
