# The JPEG encoder screenshots use: libjpeg-turbo through its libjpeg API.
# Linux: Debian's shared library. Windows: a static cross build from
# Debian's source package, made once per build tree by
# scripts/build-jpeg-windows.sh, linked into the DLL so that it imports
# Windows system DLLs only.
if(TARGET zym_jpeg)
  return()
endif()
if(WIN32)
  set(ZYM_JPEG_PREFIX ${CMAKE_BINARY_DIR}/third_party/libjpeg-turbo)
  set(ZYM_JPEG_LIBRARY ${ZYM_JPEG_PREFIX}/lib/libjpeg.a)
  if(NOT EXISTS ${ZYM_JPEG_LIBRARY})
    message(STATUS "Building libjpeg-turbo for Windows into ${ZYM_JPEG_PREFIX}")
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-jpeg-windows.sh ${CMAKE_BINARY_DIR}/third_party
                    RESULT_VARIABLE jpeg_rc)
    if(NOT jpeg_rc EQUAL 0 OR NOT EXISTS ${ZYM_JPEG_LIBRARY})
      message(FATAL_ERROR "libjpeg-turbo for Windows could not be built (scripts/build-jpeg-windows.sh)")
    endif()
  endif()
  add_library(zym_jpeg STATIC IMPORTED GLOBAL)
  set_target_properties(zym_jpeg PROPERTIES IMPORTED_LOCATION ${ZYM_JPEG_LIBRARY}
                                            INTERFACE_INCLUDE_DIRECTORIES ${ZYM_JPEG_PREFIX}/include)
else()
  find_package(JPEG REQUIRED)
  add_library(zym_jpeg INTERFACE IMPORTED GLOBAL)
  target_link_libraries(zym_jpeg INTERFACE JPEG::JPEG)
endif()
