// zym-report: reads a capture folder, checks it, summarises it and exports
// it to the viewers developers already use.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "report/cli/cli.h"

int main(int argc, char** argv) { return zym::report::RunCommandLine(argc, argv, stdout, stderr); }
