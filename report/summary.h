// The plain-text summary of a capture: aligned columns for a terminal.
#pragma once

#include <string>

#include "report/capture.h"

namespace zym::report {

struct SummaryOptions {
  size_t topNodes = 10;
  size_t slowestFrames = 5;
};

std::string Summary(const Capture& capture, const SummaryOptions& options);

}  // namespace zym::report
