// The command line, callable from tests without a process of its own.
#pragma once

#include <cstdio>

namespace zym::report {

// Exit status: 0 done and nothing wrong, 1 done but the capture has
// problems (listed on err), 2 the command could not run.
int RunCommandLine(int argc, char** argv, FILE* out, FILE* err);

// The compare command line (argv[1] is "compare"). Exit status: 0 compared
// (the gate, when asked, passed), 1 the gate found B slower, 2 nothing could
// be compared or judged.
int RunCompare(int argc, char** argv, FILE* out, FILE* err);

// The table command line (argv[1] is "table").
int RunTable(int argc, char** argv, FILE* out, FILE* err);

}  // namespace zym::report
