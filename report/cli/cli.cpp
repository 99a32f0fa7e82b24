/*
 * Picks the command named in argv[1] from one table, parses the remaining arguments against that
 * command's option list and runs its function. The one-capture commands here share a path:
 * TakeOneCapture checks the arguments, Load reads the folder, and the command prints or writes the
 * result. They differ in which filters apply while loading and which stream gets the capture's
 * problems. The run function's return value becomes the exit status.
 */
#include "report/cli/cli.h"

#include <string>
#include <vector>

#include "report/analyze/capture.h"
#include "report/cli/commands.h"
#include "report/export/exports.h"
#include "report/export/output.h"
#include "report/export/summary.h"

namespace zym::report {

const char* const kKeyHelp = "  --key TEXT             the key of a capture written with keyed id maps\n";
// One text for three options: it is printed when a command takes "--name", which works because
// kFilterOptions is added as a whole.
const char* const kFilterHelp =
    "  --name TEXT            nodes whose own name holds TEXT\n"
    "  --depth N              nodes no deeper than N (1: the children of the root)\n"
    "  --frames FROM-TO       only these frames (FROM- and -TO too; both ends kept)\n";
const char* const kOutputHelp = "  -o, --output FILE      where to write it; - for standard output\n";
const char* const kStatusHelp =
    "exit status: 0 done and the capture sound, 1 done but the capture has problems\n"
    "  (what could not be read is left out), 2 could not run\n";

namespace {

constexpr const char* kToolUsage =
    "usage: zym-report COMMAND ARGUMENTS (zym-report COMMAND --help for its options)\n"
    "commands:\n";

// Returns 0 because help that was asked for is a success; a missing command goes through
// ArgumentError instead.
int ToolUsage(FILE* f) {
  std::fputs(kToolUsage, f);
  for (const Command& c : Commands()) std::fputs(c.line, f);
  std::fputs("exit status: 0 sound, 1 a capture has problems (or the gate found B slower), 2 could not run\n", f);
  return 0;
}

// The capture of a one-capture command: its folder and the options that
// shape what is read. False after saying why.
struct OneCapture {
  std::string dir;
  CaptureOptions options;
  // Kept apart from options.filters, so that a command decides which of them already apply while
  // the capture is read.
  Filters filters;
};

// Returns 0 to go on; any other value is an exit status whose message is already on err, so
// callers return it at once. Two folders, for instance, give "one capture folder, not 2" and
// status 2.
int TakeOneCapture(const Command& command, const ParsedArgs& args, FILE* err, OneCapture* one) {
  if (args.positional.size() != 1) {
    return ArgumentError(err, command.name,
                         args.positional.empty() ? "no capture folder given" : "one capture folder, not " +
                                                                                   std::to_string(args.positional.size()));
  }
  one->dir = args.positional[0];
  if (const std::string* key = args.Value("--key")) one->options.key = *key;
  std::string error;
  if (!FiltersFrom(args, &one->filters, &error)) return ArgumentError(err, command.name, error);
  return 0;
}

// Prints the reason itself, so a caller just returns 2 on false. Problems inside a capture that
// could be loaded do not count as a failure here.
bool Load(const OneCapture& one, Capture* capture, FILE* err) {
  std::string error;
  if (LoadCapture(one.dir, one.options, capture, &error)) return true;
  std::fprintf(err, "zym-report: %s\n", error.c_str());
  return false;
}

void PrintProblems(const Capture& c, FILE* f) {
  for (const std::string& line : c.problems.Lines()) std::fprintf(f, "%s\n", line.c_str());
}

// Whether the filters leave a frame, and a node in the main tree when there
// is one.
bool KeepsAnything(const Capture& c) {
  if (c.frames.empty() && c.cpu.blocks == 0) return false;
  // Without a main tree there are no nodes to judge by, and the frames that are left are enough.
  if (!c.cpu.present()) return true;
  for (const NodeStats& n : c.cpu.nodes) {
    // A root alone does not count: at least one node below it must have passed the filters.
    if (n.parent >= 0) return true;
  }
  return false;
}

}  // namespace

const std::vector<Command>& Commands() {
  // Built on the first call, not at start-up: it copies kFilterOptions from another source file,
  // and the language does not fix the order in which globals of different files are initialised.
  // The order of the entries is also the order in the tool's help.
  static const std::vector<Command> commands = [] {
    const OptionSpec key{"--key", nullptr, true}, output{"--output", "-o", true};
    // own is taken by value, so the filter options are appended to a copy.
    auto with = [](std::vector<OptionSpec> own, bool filters) {
      if (filters) own.insert(own.end(), kFilterOptions.begin(), kFilterOptions.end());
      return own;
    };
    // An entry holds the name, the line for the tool's help, the usage text, an exit status text
    // (nullptr stands for kStatusHelp), the options taken and the function to run. An option
    // missing from the list is refused by ParseArgs even if the usage mentions it, so the two must
    // be changed together. Several entries may share a function, which then tells them apart by
    // name.
    return std::vector<Command>{
        {"check", "  check DIR                 every problem of the capture (file:line: what)\n",
         "usage: zym-report check DIR [--key TEXT]\n"
         "  every problem of the capture, one line each (file:line: what), then their count,\n"
         "  on standard output; the whole capture is checked (no filters)\n",
         nullptr, {key}, RunCheck},
        {"summary", "  summary DIR               frames, frame times, top nodes, heaps, values, Lua diff\n",
         "usage: zym-report summary DIR [--top N] [filters] [--key TEXT]\n"
         "  the capture as aligned text on standard output; its problems at the end\n"
         "  --top N                rows of the node tables (default 10)\n",
         nullptr, with({key, {"--top", nullptr, true}}, true), RunSummary},
        {"speedscope", "  speedscope DIR -o FILE    speedscope profile\n",
         "usage: zym-report speedscope DIR -o FILE [--frame N] [filters] [--key TEXT]\n"
         "  speedscope's file format: a sample per node and frame, weighted by its exclusive us\n"
         "  --frame N              that frame only\n"
         "  problems of the capture go to standard error\n",
         nullptr, with({key, output, {"--frame", nullptr, true}}, true), RunExport},
        {"trace", "  trace DIR -o FILE         Trace Event JSON (Perfetto, chrome://tracing)\n",
         "usage: zym-report trace DIR -o FILE [filters] [--key TEXT]\n"
         "  the Trace Event format: an event per node and frame, counters for the frame statistics\n"
         "  problems of the capture go to standard error\n",
         nullptr, with({key, output}, true), RunExport},
        {"html", "  html DIR -o FILE          self-contained HTML report\n",
         "usage: zym-report html DIR -o FILE [filters] [--key TEXT]\n"
         "  one self-contained page: frame times, flame graphs, top nodes, values, Lua, screenshots\n"
         "  problems of the capture go to standard error, and into the page\n",
         nullptr, with({key, output}, true), RunExport},
        {"compare", "  compare A B               what changed from A to B, and the regression gate\n",
         "usage: zym-report compare A B [options] [filters] [--key TEXT]\n"
         "  per node path: the median, quartiles and max of exclusive and inclusive us per frame\n"
         "  in A and B, B-A and B/A; frame time; the heaviest nodes of each median frame\n"
         "  --top N                node paths shown (default 25)\n"
         "  --wide                 every statistic: frames, calls, min, q1, median, q3, max, mean\n"
         "  --html FILE            the comparison as a self-contained page\n"
         "  --fail-if-slower PCT   exit 1 when B's median frame time is more than PCT% above A's and the\n"
         "                         rank test (Mann-Whitney U) finds B's frames slower, not noise\n"
         "  --node PATH            ... or that node path's median inclusive time\n"
         "  the comparison and the gate's verdict on standard output, what was left out on standard error\n",
         "exit status: 0 compared (and the gate, when asked, passed), 1 the gate found B slower or a\n"
         "  capture has problems (what could not be read is left out), 2 nothing could be compared or judged\n",
         with({key, {"--top", nullptr, true}, {"--wide", nullptr, false}, {"--html", nullptr, true},
               {"--fail-if-slower", nullptr, true}, {"--node", nullptr, true}},
              true),
         RunCompare},
        {"table", "  table DIR... -o FILE.csv  every capture as one CSV table\n",
         "usage: zym-report table DIR... -o FILE.csv [--frames-table] [filters] [--key TEXT]\n"
         "  one row per capture, frame and node path\n"
         "  --frames-table         one row per capture and frame instead\n"
         "  the count of rows on standard output (standard error with -o -), what was left out on standard error\n",
         "exit status: 0 written and every capture sound, 1 written but a capture has problems or was left\n"
         "  out, 2 nothing could be written\n",
         with({key, output, {"--frames-table", nullptr, false}}, true), RunTable},
        {"live", "  live DIR [--port N]       a page on 127.0.0.1 following the capture while the game writes it\n",
         "usage: zym-report live DIR [--port N] [--key TEXT]\n"
         "  serves http://127.0.0.1:N/ (default 8377; 0 picks a free port, printed) following the capture\n"
         "  in DIR while the game writes it; loopback only: from another machine, an SSH tunnel\n"
         "  (ssh -N -L 8377:127.0.0.1:8377 HOST). Ctrl-C (SIGINT) or SIGTERM stops it\n"
         "  --port N               the port (0 to 65535)\n",
         "exit status: 0 stopped by a signal, 2 could not start\n", {key, {"--port", nullptr, true}}, RunLive},
    };
  }();
  return commands;
}

int RunCommandLine(int argc, char** argv, FILE* out, FILE* err) {
  if (argc < 2) {
    ArgumentError(err, "", "no command given");
    return 2;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help") return ToolUsage(out);
  for (const Command& command : Commands()) {
    if (name != command.name) continue;
    ParsedArgs args;
    std::string error;
    // Starts at 2, past the program and command names. The result is kept instead of tested at
    // once, so that help wins over a mistake elsewhere on the line.
    const bool parsed = ParseArgs(argc, argv, 2, command.name, command.options, &args, &error);
    if (args.help) {
      std::fputs(command.usage, out);
      if (command.options.size() > 0) {
        for (const OptionSpec& o : command.options) {
          // Options shared between commands have their text here; the others are described in the
          // command's own usage. The names are compared as std::string because comparing two char
          // pointers would compare addresses.
          if (std::string(o.name) == "--key") std::fputs(kKeyHelp, out);
          if (std::string(o.name) == "--output") std::fputs(kOutputHelp, out);
          if (std::string(o.name) == "--name") std::fputs(kFilterHelp, out);
        }
      }
      std::fputs(command.status != nullptr ? command.status : kStatusHelp, out);
      return 0;
    }
    if (!parsed) return ArgumentError(err, command.name, error);
    return command.run(command, args, out, err);
  }
  return ArgumentError(err, "", "unknown command " + name);
}

int RunCheck(const Command& command, const ParsedArgs& args, FILE* out, FILE* err) {
  OneCapture one;
  if (int status = TakeOneCapture(command, args, err, &one)) return status;
  Capture capture;
  if (!Load(one, &capture, err)) return 2;
  // The problems are this command's result, so they go to out, where the other commands here use
  // err or the summary itself.
  PrintProblems(capture, out);
  // The status follows the problem count: 0 for none and 1 for some, while 2 was returned above
  // when nothing could be loaded.
  if (capture.problems.empty()) {
    std::fprintf(out, "%s: no problems (%s)\n", one.dir.c_str(), Counted(capture.frames.size(), "frame").c_str());
    return 0;
  }
  std::fprintf(out, "%s: %s\n", one.dir.c_str(), Counted(capture.problems.count(), "problem").c_str());
  return 1;
}

int RunSummary(const Command& command, const ParsedArgs& args, FILE* out, FILE* err) {
  OneCapture one;
  if (int status = TakeOneCapture(command, args, err, &one)) return status;
  std::optional<long long> top;
  std::string error;
  if (!TakeNumber(args, "--top", 1, INT32_MAX, &top, &error)) return ArgumentError(err, command.name, error);
  // Its node tables filter their rows; the capture keeps every node.
  one.options.filters.fromFrame = one.filters.fromFrame;
  // Just the frame bounds are applied while loading. Name and depth reach the summary through
  // o.rows instead.
  one.options.filters.toFrame = one.filters.toFrame;
  Capture capture;
  if (!Load(one, &capture, err)) return 2;
  SummaryOptions o;
  // Without --top the default in SummaryOptions stays. The limit of INT32_MAX above keeps the
  // conversion to size_t exact.
  if (top) o.topNodes = static_cast<size_t>(*top);
  o.rows = one.filters;
  std::fputs(Summary(capture, o).c_str(), out);
  if (capture.problems.empty()) return 0;
  // The summary text lists the problems itself, so err gets a single line pointing there.
  std::fprintf(err, "zym-report: the capture has %s, listed at the end\n",
               Counted(capture.problems.count(), "problem").c_str());
  return 1;
}

int RunExport(const Command& command, const ParsedArgs& args, FILE* out, FILE* err) {
  OneCapture one;
  if (int status = TakeOneCapture(command, args, err, &one)) return status;
  const std::string* output = args.Value("--output");
  // ParseArgs does not know that an option is required, so a missing -o is caught here, before the
  // capture is read.
  if (output == nullptr) return ArgumentError(err, command.name, std::string(command.name) + " needs -o FILE");
  std::optional<long long> frame;
  std::string error;
  // Of the exports, just speedscope lists --frame among its options; for the others the value is
  // absent and frame stays empty. The limits make the later cast to int32_t exact.
  if (!TakeNumber(args, "--frame", INT32_MIN, INT32_MAX, &frame, &error)) return ArgumentError(err, command.name, error);
  one.options.filters = one.filters;
  Capture capture;
  if (!Load(one, &capture, err)) return 2;
  // Tested before writing, so filters that match nothing end with status 2 and no writer is
  // called. The test is skipped without filters: an empty capture is then still written. --frame
  // plays no part in it, as it is not one of the filters.
  if (one.filters.any() && !KeepsAnything(capture)) {
    std::fprintf(err, "zym-report: nothing is left under %s\n", one.filters.Describe().c_str());
    return 2;
  }
  const std::string name = command.name;
  bool ok = false;
  // The name from the command table selects the writer. Whatever is not "speedscope" or "trace" is
  // written as HTML, so a new export sharing this function needs its own branch.
  if (name == "speedscope") {
    ok = WriteSpeedscope(capture, frame ? std::optional<int32_t>(static_cast<int32_t>(*frame)) : std::nullopt, *output,
                         &error, out);
  } else if (name == "trace") {
    ok = WriteTrace(capture, *output, &error, out);
  } else {
    ok = WriteHtml(capture, *output, &error, out);
  }
  if (!ok) {
    std::fprintf(err, "zym-report: %s\n", error.c_str());
    return 2;
  }
  if (capture.problems.empty()) return 0;
  // Sent to err because out may be carrying the exported data. The export is already written at
  // this point, and status 1 reports the problems without taking it back.
  PrintProblems(capture, err);
  std::fprintf(err, "zym-report: wrote %s; the capture has %s, left out of it\n",
               *output == kStandardOutput ? "to standard output" : output->c_str(),
               Counted(capture.problems.count(), "problem").c_str());
  return 1;
}

}  // namespace zym::report
