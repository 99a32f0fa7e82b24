// Exports of a capture to the formats other viewers read. Each writes to
// the file at path, or to standardOut for the path "-".
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "report/analyze/capture.h"
#include "report/analyze/compare.h"

namespace zym::report {

// speedscope's file format: one sampled profile, a sample per node and
// frame weighted by its exclusive microseconds, over every frame or the one
// asked for. False with a message when there is no tree or no such frame,
// or the file cannot be written.
bool WriteSpeedscope(const Capture& capture, std::optional<int32_t> frame, const std::string& path, std::string* error,
                     FILE* standardOut = stdout);

// The Trace Event format: a complete event per node per frame, laid out
// inside its frame's time, and counters for the frame statistics and values.
bool WriteTrace(const Capture& capture, const std::string& path, std::string* error, FILE* standardOut = stdout);

// One self-contained HTML page.
bool WriteHtml(const Capture& capture, const std::string& path, std::string* error, FILE* standardOut = stdout);

// The comparison of two captures as one self-contained page.
bool WriteCompareHtml(const Comparison& c, const std::string& path, std::string* error, FILE* standardOut = stdout);

}  // namespace zym::report
