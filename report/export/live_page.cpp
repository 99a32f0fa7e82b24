/*
 * Joins a fixed page head, the report's style, the live style and the live script into one HTML
 * string; the live style comes second, so at equal specificity its rules win.
 */
#include "report/export/live_page.h"

#include "live_assets.h"
#include "report_assets.h"

namespace zym::report {

std::string LivePage() {
  return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                     "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; connect-src 'self'; "
                     "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n<title>zym live</title>\n<style>\n") +
         kReportCss + kLiveCss + "</style></head>\n<body>\n<div id=\"app\"></div>\n<script>\n" + kLiveJs +
         "</script>\n</body></html>\n";
}

}  // namespace zym::report
