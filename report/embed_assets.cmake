# Writes a page's script and style into a header as raw strings, named
# k<NAME>Js and k<NAME>Css. The pages' shared script (COMMON) comes first.
#   cmake -DNAME=Report -DCOMMON=... -DJS=... -DCSS=... -DOUT=... -P embed_assets.cmake
file(READ ${COMMON} common)
file(READ ${JS} page)
set(js "${common}${page}")
file(READ ${CSS} css)
foreach(text js css)
  string(FIND "${${text}}" ")zymasset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "asset holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Generated from report/assets; do not edit.\n#pragma once\n"
  "inline constexpr const char k${NAME}Js[] = R\"zymasset(${js})zymasset\";\n"
  "inline constexpr const char k${NAME}Css[] = R\"zymasset(${css})zymasset\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
