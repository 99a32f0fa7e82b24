/*
 * Fails each call with the message "not yet" and writes no output.
 */
#include "report/exports.h"

namespace zym::report {
bool WriteHtml(const Capture&, const std::string&, std::string* error) {
  *error = "not yet";
  return false;
}
}  // namespace zym::report
