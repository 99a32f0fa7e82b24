// The commands over two or more captures: compare and table.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/analyze/compare.h"
#include "report/cli/commands.h"
#include "report/export/exports.h"
#include "report/export/output.h"
#include "report/export/table.h"

namespace zym::report {
namespace {

// The whole string has to be consumed: "5" and "2.5" pass, while "5%" and the empty string fail.
// strtod also reads "nan" and "inf", which isfinite turns away. *v is written even when the result
// is false.
bool ParsePercent(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && std::isfinite(*v) && *v >= 0;
}

}  // namespace

// Every argument is checked before Compare runs, so a usage mistake leaves out untouched. From
// there the order is text, notes, page, gate, and a failure at one step keeps the later ones from
// running.
int RunCompare(const Command& command, const ParsedArgs& args, FILE* out, FILE* err) {
  if (args.positional.size() != 2) return ArgumentError(err, command.name, "compare wants two capture folders, A then B");
  CaptureOptions capture;
  if (const std::string* key = args.Value("--key")) capture.key = *key;
  Filters filters;
  CompareTextOptions text;
  std::optional<long long> top;
  std::string error;
  if (!FiltersFrom(args, &filters, &error) || !TakeNumber(args, "--top", 1, INT32_MAX, &top, &error)) {
    return ArgumentError(err, command.name, error);
  }
  // Without --top the row count that CompareTextOptions starts with stands.
  if (top) text.rows = static_cast<size_t>(*top);
  text.wide = args.Has("--wide");
  // Stays empty unless --fail-if-slower is given; its presence is what later decides whether a
  // verdict is reached at all.
  std::optional<GateOptions> gate;
  if (const std::string* percent = args.Value("--fail-if-slower")) {
    GateOptions g;
    if (!ParsePercent(*percent, &g.percent)) {
      return ArgumentError(err, command.name, "--fail-if-slower needs a percentage, 0 or more, not '" + *percent + "'");
    }
    gate = g;
  }
  if (const std::string* node = args.Value("--node")) {
    // Has to come before the assignment below, which dereferences gate.
    if (!gate) return ArgumentError(err, command.name, "--node is for --fail-if-slower");
    gate->node = *node;
  }
  const std::string* html = args.Value("--html");
  if (html != nullptr && *html == kStandardOutput) {
    return ArgumentError(err, command.name, "--html wants a file: standard output holds the comparison");
  }

  Comparison c;
  if (!Compare(args.positional[0], args.positional[1], capture, filters, &c, &error)) {
    std::fprintf(err, "zym-report: cannot compare: %s\n", error.c_str());
    return 2;
  }
  std::fputs(CompareText(c, text).c_str(), out);
  // Notes go to err so that out holds nothing but the comparison and, with a gate, its text.
  for (const std::string& n : c.notes) std::fprintf(err, "zym-report: %s\n", n.c_str());
  // By now the text is already on out. A page that cannot be written still ends in 2, and the gate
  // is not consulted.
  if (html != nullptr && !WriteCompareHtml(c, *html, &error)) {
    std::fprintf(err, "zym-report: %s\n", error.c_str());
    return 2;
  }
  const int sound = c.problems ? 1 : 0;
  if (!gate) return sound;
  const GateResult g = Gate(c, *gate);
  std::fputs(g.text.c_str(), out);
  // Flushed before err is written, so the two copies keep their order when both streams end in the
  // same place.
  std::fflush(out);
  if (g.verdict == GateResult::kCannotJudge) std::fputs(g.text.c_str(), err);
  // A pass does not hide a capture's problems: with c.problems set the status is still 1. Slower
  // gives 1 whatever the captures' state, and the remaining verdict gives 2.
  return g.verdict == GateResult::kPass ? sound : g.verdict == GateResult::kSlower ? 1 : 2;
}

int RunTable(const Command& command, const ParsedArgs& args, FILE* out, FILE* err) {
  if (args.positional.empty()) return ArgumentError(err, command.name, "table wants one or more capture folders");
  const std::string* output = args.Value("--output");
  if (output == nullptr) return ArgumentError(err, command.name, "table needs -o FILE.csv");
  TableOptions o;
  if (const std::string* key = args.Value("--key")) o.capture.key = *key;
  o.framesTable = args.Has("--frames-table");
  std::string error;
  if (!FiltersFrom(args, &o.filters, &error)) return ArgumentError(err, command.name, error);
  TableResult r;
  if (!WriteTable(args.positional, o, *output, &r, &error, out)) {
    std::fprintf(err, "zym-report: %s\n", error.c_str());
    return 2;
  }
  for (const std::string& n : r.notes) std::fprintf(err, "zym-report: %s\n", n.c_str());
  // With the table on standard output, the count goes beside the notes.
  const bool toStandardOut = *output == kStandardOutput;
  std::fprintf(toStandardOut ? err : out, "%s: %s from %s\n", toStandardOut ? "zym-report" : output->c_str(),
               Counted(r.rows, "row").c_str(), Counted(r.captures, "capture").c_str());
  // The table has been written in either case; a note raises the status to 1.
  return r.notes.empty() ? 0 : 1;
}

}  // namespace zym::report
