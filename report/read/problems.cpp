/*
 * Collects problems in the order they are added, storing the first kListedPerFile of each file and
 * merely counting the rest. Lines prints the stored ones, then the leftover counts sorted by file
 * name.
 */
#include "report/read/problems.h"

namespace zym::report {

std::string Counted(uint64_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

void Problems::Add(const std::string& file, uint64_t line, std::string message) {
  ++total_;
  size_t& n = perFile_[file];
  if (++n <= kListedPerFile) listed_.push_back({file, line, std::move(message)});
}

size_t Problems::CountIn(const std::string& file) const {
  auto it = perFile_.find(file);
  return it == perFile_.end() ? 0 : it->second;
}

std::vector<std::string> Problems::Lines() const {
  std::vector<std::string> out;
  for (const Problem& p : listed_) {
    std::string s = p.file;
    if (p.line > 0) s += ":" + std::to_string(p.line);
    s += ": " + p.message;
    out.push_back(std::move(s));
  }
  for (const auto& [file, n] : perFile_) {
    // With 23 problems in a file, 20 are listed and this adds "3 more problems not listed".
    if (n > kListedPerFile) out.push_back(file + ": " + Counted(n - kListedPerFile, "more problem") + " not listed");
  }
  return out;
}

}  // namespace zym::report
