/*
 * Refuses every comparison page, leaving a message with the path.
 */
#include "report/compare.h"

namespace zym::report {
bool WriteCompareHtml(const Comparison&, const std::string& path, std::string* error) {
  *error = "cannot write " + path;
  return false;
}
}  // namespace zym::report
