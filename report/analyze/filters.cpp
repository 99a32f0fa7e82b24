/*
 * Turns the text of --frames into two inclusive bounds, and a set of filters back into option
 * text. A bound left out stays at its int32_t limit, which framesLimited() and Describe read as
 * open, so "10-" comes back as "--frames 10-". ParseFrame decides which numbers pass.
 */
#include "report/analyze/filters.h"

#include <charconv>

namespace zym::report {
namespace {

// The whole text must be one number: "12x" is refused, as is a value outside int32_t.
bool ParseFrame(const std::string& s, int32_t* v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string Filters::Describe() const {
  std::string out;
  if (!name.empty()) out += "--name " + name;
  if (depth) out += (out.empty() ? "" : " ") + std::string("--depth ") + std::to_string(*depth);
  if (framesLimited()) {
    out += (out.empty() ? "" : " ") + std::string("--frames ");
    if (fromFrame != std::numeric_limits<int32_t>::min()) out += std::to_string(fromFrame);
    out += "-";
    if (toFrame != std::numeric_limits<int32_t>::max()) out += std::to_string(toFrame);
  }
  return out;
}

bool ParseFrameRange(const std::string& text, Filters* f, std::string* error) {
  // A leading '-' may be a negative frame; the separator is the '-' after
  // the first character.
  const size_t dash = text.find('-', 1);
  // "-5" has no second dash and means up to 5; "-5-9" has one at index 2 and means -5 to 9.
  const bool leadingDash = !text.empty() && text[0] == '-' && dash == std::string::npos;
  std::string from, to;
  if (leadingDash) {
    to = text.substr(1);
  } else if (dash != std::string::npos) {
    from = text.substr(0, dash);
    to = text.substr(dash + 1);
  }
  int32_t a = std::numeric_limits<int32_t>::min(), b = std::numeric_limits<int32_t>::max();
  const bool ok = (leadingDash || dash != std::string::npos) && (!from.empty() || !to.empty()) &&
                  (from.empty() || ParseFrame(from, &a)) && (to.empty() || ParseFrame(to, &b)) && a <= b;
  if (!ok) {
    *error = "--frames wants FROM-TO (frame numbers, FROM no later than TO), not '" + text + "'";
    return false;
  }
  // Written after every check has passed, so a refused text leaves the filters as they were.
  f->fromFrame = a;
  f->toFrame = b;
  return true;
}

}  // namespace zym::report
