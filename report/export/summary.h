// The plain-text summary of a capture: aligned columns for a terminal.
#pragma once

#include <string>

#include "report/analyze/capture.h"

namespace zym::report {

struct SummaryOptions {
  size_t topNodes = 10;
  size_t slowestFrames = 5;
  // Name and depth: which nodes the node tables list (a node's own name and
  // depth decide, as in compare). The frame range is the capture's own.
  Filters rows;
};

std::string Summary(const Capture& capture, const SummaryOptions& options);

}  // namespace zym::report
