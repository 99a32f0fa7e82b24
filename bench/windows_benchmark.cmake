# Google Benchmark for the benchmarks that run under Wine: no mingw package
# exists, so scripts/build-benchmark-windows.sh builds Debian's source once
# per build tree, as the JPEG encoder is built.
if(TARGET benchmark::benchmark)
  return()
endif()
set(ZYM_BENCHMARK_PREFIX ${CMAKE_BINARY_DIR}/third_party/benchmark)
set(ZYM_BENCHMARK_LIBRARY ${ZYM_BENCHMARK_PREFIX}/lib/libbenchmark.a)
if(NOT EXISTS ${ZYM_BENCHMARK_LIBRARY})
  message(STATUS "Building Google Benchmark for Windows into ${ZYM_BENCHMARK_PREFIX}")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-benchmark-windows.sh ${CMAKE_BINARY_DIR}/third_party
                  RESULT_VARIABLE benchmark_rc)
  if(NOT benchmark_rc EQUAL 0 OR NOT EXISTS ${ZYM_BENCHMARK_LIBRARY})
    message(FATAL_ERROR "Google Benchmark for Windows could not be built (scripts/build-benchmark-windows.sh)")
  endif()
endif()
add_library(benchmark::benchmark STATIC IMPORTED GLOBAL)
set_target_properties(benchmark::benchmark PROPERTIES
  IMPORTED_LOCATION ${ZYM_BENCHMARK_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ZYM_BENCHMARK_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS BENCHMARK_STATIC_DEFINE
  INTERFACE_LINK_LIBRARIES shlwapi)
