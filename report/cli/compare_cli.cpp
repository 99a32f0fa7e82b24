// The command lines of compare and table.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/analyze/compare.h"
#include "report/cli/cli.h"
#include "report/export/exports.h"
#include "report/export/table.h"

namespace zym::report {
namespace {

constexpr const char* kCompareUsage =
    "usage: zym-report compare A B [options]\n"
    "  per node path: frames, calls, exclusive and inclusive us per frame, B-A and B/A;\n"
    "  frame time; the heaviest nodes of each median frame\n"
    "  --top N                  node paths shown (default 25)\n"
    "  --html FILE              the comparison as a self-contained page\n"
    "  --fail-if-slower PCT     exit 1 when B's median frame time is more than PCT%% above A's\n"
    "  --node PATH              ... or that node path's median inclusive time\n"
    "  --name TEXT, --depth N, --frames FROM-TO   filters; --key TEXT for keyed id maps\n";

constexpr const char* kTableUsage =
    "usage: zym-report table DIR... -o FILE.csv [--frames-table] [filters] [--key TEXT]\n"
    "  one row per capture, frame and node path (--frames-table: per capture and frame)\n";

bool ParseNumber(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && std::isfinite(*v);
}

bool ParseCount(const std::string& s, size_t* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size() && *v > 0;
}

}  // namespace

int RunCompare(int argc, char** argv, FILE* out, FILE* err) {
  std::vector<std::string> dirs;
  CaptureOptions capture;
  Filters filters;
  CompareTextOptions text;
  std::string html, error;
  std::optional<GateOptions> gate;
  std::optional<std::string> node;
  auto usage = [&](const std::string& why) {
    if (!why.empty()) std::fprintf(err, "zym-report: %s\n", why.c_str());
    std::fprintf(err, kCompareUsage);
    return 2;
  };
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (TakeFilterOption(argc, argv, &i, &filters, &error)) {
      if (!error.empty()) return usage(error);
      continue;
    }
    const bool takesValue = arg == "--key" || arg == "--top" || arg == "--html" || arg == "--fail-if-slower" || arg == "--node";
    if (takesValue && i + 1 >= argc) return usage(arg + " needs a value");
    if (arg == "--key") {
      capture.key = argv[++i];
    } else if (arg == "--top") {
      if (!ParseCount(argv[++i], &text.rows)) return usage("--top needs a whole number from 1");
    } else if (arg == "--html") {
      html = argv[++i];
    } else if (arg == "--fail-if-slower") {
      GateOptions g;
      if (!ParseNumber(argv[++i], &g.percent) || g.percent < 0) return usage("--fail-if-slower needs a percentage, 0 or more");
      gate = g;
    } else if (arg == "--node") {
      node = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      return usage("");
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else {
      dirs.push_back(arg);
    }
  }
  if (dirs.size() != 2) return usage("compare wants two capture folders, A then B");
  if (node && !gate) return usage("--node is for --fail-if-slower");
  if (gate) gate->node = node;

  Comparison c;
  if (!Compare(dirs[0], dirs[1], capture, filters, &c, &error)) {
    std::fprintf(err, "zym-report: cannot compare: %s\n", error.c_str());
    return 2;
  }
  std::fputs(CompareText(c, text).c_str(), out);
  for (const std::string& n : c.notes) std::fprintf(err, "zym-report: %s\n", n.c_str());
  if (!html.empty() && !WriteCompareHtml(c, html, &error)) {
    std::fprintf(err, "zym-report: %s\n", error.c_str());
    return 2;
  }
  if (!gate) return 0;
  const GateResult g = Gate(c, *gate);
  std::fputs(g.text.c_str(), out);
  std::fflush(out);
  if (g.verdict == GateResult::kCannotJudge) std::fputs(g.text.c_str(), err);
  return g.verdict == GateResult::kPass ? 0 : g.verdict == GateResult::kSlower ? 1 : 2;
}

int RunTable(int argc, char** argv, FILE* out, FILE* err) {
  std::vector<std::string> dirs;
  TableOptions o;
  std::string output, error;
  auto usage = [&](const std::string& why) {
    if (!why.empty()) std::fprintf(err, "zym-report: %s\n", why.c_str());
    std::fputs(kTableUsage, err);
    return 2;
  };
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (TakeFilterOption(argc, argv, &i, &o.filters, &error)) {
      if (!error.empty()) return usage(error);
      continue;
    }
    if ((arg == "--key" || arg == "-o" || arg == "--output") && i + 1 >= argc) return usage(arg + " needs a value");
    if (arg == "--key") {
      o.capture.key = argv[++i];
    } else if (arg == "-o" || arg == "--output") {
      output = argv[++i];
    } else if (arg == "--frames-table") {
      o.framesTable = true;
    } else if (arg == "-h" || arg == "--help") {
      return usage("");
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else {
      dirs.push_back(arg);
    }
  }
  if (dirs.empty()) return usage("table wants one or more capture folders");
  if (output.empty()) return usage("table needs -o FILE.csv");
  TableResult r;
  if (!WriteTable(dirs, o, output, &r, &error)) {
    std::fprintf(err, "zym-report: %s\n", error.c_str());
    return 2;
  }
  for (const std::string& n : r.notes) std::fprintf(err, "zym-report: %s\n", n.c_str());
  std::fprintf(out, "%s: %llu rows from %zu captures\n", output.c_str(), static_cast<unsigned long long>(r.rows),
               r.captures);
  return r.notes.empty() ? 0 : 1;
}

}  // namespace zym::report
