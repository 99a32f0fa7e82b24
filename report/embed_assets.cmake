# Writes the report's script and style into a header as raw strings.
file(READ ${JS} js)
file(READ ${CSS} css)
foreach(text js css)
  string(FIND "${${text}}" ")zymasset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "asset holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Generated from report/assets; do not edit.\n#pragma once\n"
  "inline constexpr const char kReportJs[] = R\"zymasset(${js})zymasset\";\n"
  "inline constexpr const char kReportCss[] = R\"zymasset(${css})zymasset\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
