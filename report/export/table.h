// zym-report table: every capture as one long CSV table that DuckDB (or
// any database) reads, written as it is read: memory holds one capture's
// node paths (and for the frames table one capture's frames), whatever
// the number of captures.
#pragma once

#include <cstdio>

#include <cstdint>
#include <string>
#include <vector>

#include "report/analyze/capture.h"
#include "report/analyze/filters.h"

namespace zym::report {

struct TableOptions {
  CaptureOptions capture;
  Filters filters;
  bool framesTable = false;  // one row per capture and frame instead
};

struct TableResult {
  size_t captures = 0;  // captures that gave rows
  uint64_t rows = 0;
  std::vector<std::string> notes;  // captures or parts left out, and why
};

// The node table's columns, in order: capture, frame, depth, path, name,
// exclusive_us, inclusive_us, calls. The frames table's: capture, frame,
// frame_ms, fps, heap_used_kib, heap_unused_kib, working_set_kib,
// custom_values. False with a message when the file cannot be written or no
// capture gave anything.
// The path "-" writes to standardOut.
bool WriteTable(const std::vector<std::string>& dirs, const TableOptions& options, const std::string& path,
                TableResult* result, std::string* error, FILE* standardOut = stdout);

}  // namespace zym::report
