#include "report/cli/cli.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "report/analyze/capture.h"
#include "report/analyze/compare.h"
#include "report/export/exports.h"
#include "report/analyze/filters.h"
#include "report/export/summary.h"
#include "report/export/table.h"

namespace zym::report {
namespace {

constexpr const char* kUsage =
    "usage: zym-report COMMAND DIR [options]\n"
    "  check DIR                 list every problem of the capture (file:line: what)\n"
    "  summary DIR               frames, frame times, top nodes, heaps, values, Lua diff\n"
    "  speedscope DIR -o FILE    speedscope profile (--frame N: that frame only)\n"
    "  trace DIR -o FILE         Trace Event JSON (Perfetto, chrome://tracing)\n"
    "  html DIR -o FILE          self-contained HTML report\n"
    "  compare A B               what changed from A to B (compare --help for its options)\n"
    "  table DIR... -o FILE.csv  every capture as one CSV table (table --help)\n"
    "options: --key TEXT (keyed id maps), --top N (summary rows)\n"
    "filters (summary and the exports): --name TEXT, --depth N, --frames FROM-TO\n"
    "  summary lists the nodes whose own name holds TEXT, no deeper than N;\n"
    "  the exports keep the subtrees of those nodes, cut at depth N (time below goes to depth N)\n";

struct Args {
  std::string command, dir, output;
  CaptureOptions capture;
  std::optional<int32_t> frame;
  size_t top = 10;
  Filters filters;
};

bool ParseInt(const std::string& s, long long* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

bool Parse(int argc, char** argv, Args* a, std::string* error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (TakeFilterOption(argc, argv, &i, &a->filters, error)) {
      if (!error->empty()) return false;
    } else if (arg == "--key") {
      auto v = value("--key");
      if (!v) return false;
      a->capture.key = *v;
    } else if (arg == "-o" || arg == "--output") {
      auto v = value("-o");
      if (!v) return false;
      a->output = *v;
    } else if (arg == "--frame" || arg == "--top") {
      auto v = value(arg.c_str());
      long long n = 0;
      if (!v || !ParseInt(*v, &n) || n < (arg == "--top" ? 1 : INT32_MIN) || n > INT32_MAX) {
        if (v) *error = arg + " needs a whole number";
        return false;
      }
      if (arg == "--frame") {
        a->frame = static_cast<int32_t>(n);
      } else {
        a->top = static_cast<size_t>(n);
      }
    } else if (arg == "-h" || arg == "--help") {
      *error = "";
      return false;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    *error = positional.empty() ? "" : "want a command and one capture folder";
    return false;
  }
  a->command = positional[0];
  a->dir = positional[1];
  const bool exporting = a->command == "speedscope" || a->command == "trace" || a->command == "html";
  if (!exporting && a->command != "check" && a->command != "summary") {
    *error = "unknown command " + a->command;
    return false;
  }
  if (exporting && a->output.empty()) {
    *error = a->command + " needs -o FILE";
    return false;
  }
  if (a->frame && a->command != "speedscope") {
    *error = "--frame is for speedscope";
    return false;
  }
  if (a->filters.any() && a->command == "check") {
    *error = "check reads the whole capture: no filters";
    return false;
  }
  if (a->command == "summary") {
    // Its node tables filter their rows; the capture keeps every node.
    a->capture.filters.fromFrame = a->filters.fromFrame;
    a->capture.filters.toFrame = a->filters.toFrame;
  } else {
    a->capture.filters = a->filters;
  }
  return true;
}

// Whether the filters leave a frame, and a node in the main tree when there
// is one.
bool KeepsAnything(const Capture& c) {
  if (c.frames.empty() && c.cpu.blocks == 0) return false;
  if (!c.cpu.present()) return true;
  for (const NodeStats& n : c.cpu.nodes) {
    if (n.parent >= 0) return true;
  }
  return false;
}

void PrintProblems(const Capture& c, FILE* err) {
  for (const std::string& line : c.problems.Lines()) std::fprintf(err, "%s\n", line.c_str());
}

}  // namespace

int RunCommandLine(int argc, char** argv, FILE* out, FILE* err) {
  if (argc >= 2 && std::string(argv[1]) == "compare") return RunCompare(argc, argv, out, err);
  if (argc >= 2 && std::string(argv[1]) == "table") return RunTable(argc, argv, out, err);
  Args a;
  std::string error;
  if (!Parse(argc, argv, &a, &error)) {
    if (!error.empty()) std::fprintf(err, "zym-report: %s\n", error.c_str());
    std::fputs(kUsage, err);
    return 2;
  }
  Capture capture;
  if (!LoadCapture(a.dir, a.capture, &capture, &error)) {
    std::fprintf(err, "zym-report: %s\n", error.c_str());
    return 2;
  }
  const int status = capture.problems.empty() ? 0 : 1;
  if (a.command == "check") {
    PrintProblems(capture, err);
    if (status == 0) {
      std::fprintf(out, "%s: no problems (%zu frames)\n", a.dir.c_str(), capture.frames.size());
    } else {
      std::fprintf(err, "%s: %zu problems\n", a.dir.c_str(), capture.problems.count());
    }
    return status;
  }
  if (a.command == "summary") {
    SummaryOptions o;
    o.topNodes = a.top;
    o.rows = a.filters;
    std::fputs(Summary(capture, o).c_str(), out);
    return status;
  }
  if (a.filters.any() && !KeepsAnything(capture)) {
    std::fprintf(err, "zym-report: nothing is left under %s\n", a.filters.Describe().c_str());
    return 2;
  }
  bool ok = false;
  if (a.command == "speedscope") ok = WriteSpeedscope(capture, a.frame, a.output, &error);
  if (a.command == "trace") ok = WriteTrace(capture, a.output, &error);
  if (a.command == "html") ok = WriteHtml(capture, a.output, &error);
  if (!ok) {
    std::fprintf(err, "zym-report: %s\n", error.c_str());
    return 2;
  }
  if (status != 0) {
    PrintProblems(capture, err);
    std::fprintf(err, "zym-report: wrote %s; the capture has %zu problems, left out of it\n", a.output.c_str(),
                 capture.problems.count());
  }
  return status;
}

}  // namespace zym::report
