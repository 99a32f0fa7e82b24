// The commands of zym-report in one table: a command is its name, its line
// in the tool's usage, its own usage, the options it takes and what runs
// it. Adding a command is adding an entry.
#pragma once

#include <cstdio>
#include <vector>

#include "report/cli/args.h"

namespace zym::report {

struct Command {
  const char* name;
  const char* line;   // in the tool's usage
  const char* usage;  // COMMAND --help
  const char* status;  // its exit statuses, when not kStatusHelp's
  std::vector<OptionSpec> options;
  // Exit status: 0 done and sound, 1 done but a capture has problems (or
  // the gate found B slower), 2 the command could not run.
  int (*run)(const Command& command, const ParsedArgs& args, FILE* out, FILE* err);
};

const std::vector<Command>& Commands();

// The commands over one capture (cli.cpp) and over two or more
// (compare_cli.cpp).
int RunCheck(const Command& command, const ParsedArgs& args, FILE* out, FILE* err);
int RunSummary(const Command& command, const ParsedArgs& args, FILE* out, FILE* err);
int RunExport(const Command& command, const ParsedArgs& args, FILE* out, FILE* err);
int RunCompare(const Command& command, const ParsedArgs& args, FILE* out, FILE* err);
int RunTable(const Command& command, const ParsedArgs& args, FILE* out, FILE* err);
// The live view's server (live_cli.cpp).
int RunLive(const Command& command, const ParsedArgs& args, FILE* out, FILE* err);

// The option lines every usage shares.
extern const char* const kKeyHelp;
extern const char* const kFilterHelp;
extern const char* const kOutputHelp;
extern const char* const kStatusHelp;

}  // namespace zym::report
