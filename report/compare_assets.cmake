# Writes the compare page's script and style into a header as raw strings.
file(READ ${JS} js)
file(READ ${CSS} css)
foreach(text js css)
  string(FIND "${${text}}" ")zymcompare\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "asset holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Generated from report/assets; do not edit.\n#pragma once\n"
  "inline constexpr const char kCompareJs[] = R\"zymcompare(${js})zymcompare\";\n"
  "inline constexpr const char kCompareCss[] = R\"zymcompare(${css})zymcompare\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
