// Loading a library built beside the test as a test run alone finds it.
#pragma once

#include <string>

namespace zym::testing {

// The path to load the library file (in the test's folder) from: the first
// time in a process the file itself, afterwards a copy of its own, so that
// each test starts from the library's initial state as one run alone does
// (the agent binds a runtime once per process; the doubles count what
// they see). The copies go when the process ends, where the system lets a
// loaded library's file go.
std::string FreshLibraryPath(const std::string& file);

}  // namespace zym::testing
