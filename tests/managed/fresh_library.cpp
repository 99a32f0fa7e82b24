#include "tests/managed/fresh_library.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "testing/agent_loader.h"
#include "testing/capture_files.h"

namespace zym::testing {
namespace {

struct Copies {
  std::map<std::string, int> loads;
  std::string dir;
  ~Copies() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

Copies& TheCopies() {
  static Copies copies;
  return copies;
}

}  // namespace

std::string FreshLibraryPath(const std::string& file) {
  Copies& c = TheCopies();
  const std::string original = ExecutableDir() + "/" + file;
  const int n = c.loads[file]++;
  if (n == 0) return original;
  if (c.dir.empty()) c.dir = MakeTempDir("zym-fresh");
  const std::string copy = c.dir + "/" + std::to_string(n) + "-" + file;
  std::error_code ec;
  std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? original : copy;
}

}  // namespace zym::testing
