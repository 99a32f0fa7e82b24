// Files and folders for tests and the simulated game.
#pragma once

#include <string>
#include <vector>

namespace zym::testing {

// A new empty folder under the system's temporary folder.
std::string MakeTempDir(const std::string& prefix);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Names of the regular files in a folder, sorted.
std::vector<std::string> ListFiles(const std::string& dir);
long long FileSize(const std::string& path);
bool MakeDir(const std::string& path);

// Splits text into lines at "\r\n".
std::vector<std::string> CrlfLines(const std::string& text);

}  // namespace zym::testing
