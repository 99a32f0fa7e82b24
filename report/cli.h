// The command line, callable from tests without a process of its own.
#pragma once

#include <cstdio>

namespace zym::report {

// Exit status: 0 done and nothing wrong, 1 done but the capture has
// problems (listed on err), 2 the command could not run.
int RunCommandLine(int argc, char** argv, FILE* out, FILE* err);

}  // namespace zym::report
