// The command line, callable from tests without a process of its own.
#pragma once

#include <cstdio>

namespace zym::report {

// Exit status: 0 done and nothing wrong, 1 done but the capture has
// problems (listed), 2 the command could not run. "--help" prints to out
// and exits 0.
int RunCommandLine(int argc, char** argv, FILE* out, FILE* err);

}  // namespace zym::report
